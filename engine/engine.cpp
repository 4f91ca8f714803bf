/*
 * Builds, drives and tears down the engine. CEngineCore makes its parts in its initialiser list,
 * so the member order in the class is the start-up order; CEngine then loads settings, rules and
 * the download list in its constructor body and saves them in its destructor. In between,
 * EngineTick enters CEngineCore::Tick, which gives each periodic part its turn. Calls from the
 * network side arrive through CEngineUdpServices and the core's interface methods, which look
 * tasks up by info hash. They share m_tasks and m_scheduler, which are null early in start-up and
 * late in shutdown, so these callers test them first.
 */
#include "engine/engine.h"

#include <arpa/inet.h>

#include "core/engine_log.h"
#include "core/language.h"
#include "core/paths.h"
#include "core/settings.h"
#include "core/string_utils.h"
#include "core/system_info.h"
#include "engine/choke_world.h"
#include "engine/slot_auto_tuner.h"
#include "engine/task.h"
#include "engine/task_api.h"
#include "engine/task_manager.h"
#include "engine/task_peer_manager.h"
#include "engine/task_snapshot.h"
#include "engine/tracker_client_factory.h"
#include "engine/tracker_environment.h"
#include "engine/tracker_rules.h"
#include "engine/tracker_scheduler.h"
#include "engine/ui_services.h"
#include "engine/web_job.h"
#include "engine/web_job_submitter.h"
#include "net/ip_filter.h"
#include "net/port_mapper.h"
#include "net/udp_transport_adapter.h"
#include "peer/peer.h"
#include "peer/peer_address.h"
#include "peer/peer_id.h"
#include "peer/peer_link.h"
#include "peer/peer_manager.h"
#include "platform/clock.h"
#include "storage/page_buffer.h"
#include "storage/storage_workers.h"

// Set by the first member of CEngine, so it is already non-null while the constructor still runs,
// at a time when g_engineCore may be null. Code that needs the core has to test g_engineCore
// itself.
CEngine* g_engine = nullptr;
CEngineCore* g_engineCore = nullptr;

namespace {

constexpr uint32_t kChokeRoundMs = 10000;

constexpr char kListOutOfMemoryText[] =
    "Out of Memory when loading profile, please report this bug to the author, including all "
    "your files in Halvern directory. ";

// What the UDP endpoint needs of the engine. The task manager and the
// tracker scheduler are made after the endpoint and go before it: what it
// asks of them goes through the core's pointers, null while they are gone.
class CEngineUdpServices : public IUdpEngineServices {
public:
    // tasks and scheduler are references to the core's pointers, not copies. Both pointers are
    // still null when this object is made; a copied value would stay null for good, while the
    // reference sees them being set and cleared later.
    CEngineUdpServices(CEngineCore& core, CLocalAddress& local, CTaskManager* const& tasks,
                       CTrackerScheduler* const& scheduler)
        : m_core(core), m_local(local), m_tasks(tasks), m_scheduler(scheduler) {}

    bool NeedsUdpTraversal() override { return m_local.NeedsUdpTraversal(); }
    bool HasActiveTasks() override { return m_tasks && !m_tasks->GetActiveList().empty(); }
    // A task without a peer manager counts as not running. On false, totalSize is left untouched,
    // so the caller must not read it.
    bool FindRunningTask(const PeerId& infoHash, uint64_t& totalSize) override {
        CTask* task = nullptr;
        if (!m_tasks || !m_tasks->FindActiveTask(PeerIdToString(infoHash), task) ||
            !task->GetPeerManager()) {
            return false;
        }
        totalSize = uint64_t(task->GetTotalSize());
        return true;
    }
    // Answers -1 while there is no scheduler to ask.
    int32_t GetAnnounceKey() override { return m_scheduler ? m_scheduler->GetAnnounceKey() : -1; }
    void OnRelayNotice(const PeerId& infoHash, const sockaddr_in& sender, const uint8_t* data,
                       size_t length) override {
        CTask* task = nullptr;
        if (!m_tasks || !m_tasks->FindActiveTask(PeerIdToString(infoHash), task) ||
            !task->GetPeerManager() || !task->GetTrackerManager()) {
            return;
        }
        // The address is passed on in network order as it stands in the sockaddr, but the port is
        // turned into host order: the bytes 1A E1 become 6881.
        task->GetTrackerManager()->OnRelayPacketFrom(data, length, sender.sin_addr.s_addr,
                                                     ntohs(sender.sin_port));
    }
    PeerId GetOwnPeerId() override { return m_core.GetOwnPeerId(); }
    // The side that sent the 'P': the link becomes a peer's like an accepted
    // connection, so the same half-open cap and session policy apply, and
    // this side speaks first.
    void AttachUdpPeer(CUdpPacketSink* sink, const PeerId& infoHash, const PeerId& peerId,
                       const sockaddr_in& sender) override {
        // Only a CPeerLink can become a peer's link. Any other sink is left as it was, without a
        // disconnect.
        auto* link = dynamic_cast<CPeerLink*>(sink);
        if (!link) return;
        CTask* task = nullptr;
        CTaskPeerManager* peers = nullptr;
        // The cast gives null when the task's peer manager is of another type; peers and then peer
        // stay null, and the stream is refused below just as for an unknown info hash.
        if (m_tasks && m_tasks->FindActiveTask(PeerIdToString(infoHash), task))
            peers = dynamic_cast<CTaskPeerManager*>(task->GetPeerManager());
        CPeer* peer = nullptr;
        if (peers) {
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &sender.sin_addr, ip, sizeof ip);
            // The address is made with port 0, and the sender's port goes into udpPort instead,
            // since it is the port of a UDP stream.
            PeerAddress address = MakePeerAddress(PeerIdToString(peerId), ip, 0);
            address.udpPort = ntohs(sender.sin_port);
            peer = peers->GetManager().AddIncomingPeer(address);
        }
        // Two refusals end here: no peer was made (no such task, or AddIncomingPeer gave none), or
        // the peer did not take the link. The null test must come first, as AttachLink is called
        // on the peer.
        if (!peer || !peer->AttachLink(link)) {
            // Nobody will take this stream: it leaves the endpoint now
            // instead of waiting for the idle sweep.
            link->Disconnect(0);
            return;
        }
        // The handshake has to be written before the pump, so that it is the first thing this side
        // sends.
        link->WriteHandshake();
        link->PumpSend(false);
    }

private:
    CEngineCore& m_core;
    CLocalAddress& m_local;
    CTaskManager* const& m_tasks;
    CTrackerScheduler* const& m_scheduler;
};

}  // namespace

// --- core object -------------------------------------------------------------

CEngineCore::CEngineCore()
    : m_coreRegistration([this] { g_engineCore = this; }, [] { g_engineCore = nullptr; }),
      m_engineLog([] { EngineLog().Open(); }, [] { EngineLog().Close(); }),
      m_ownPeerId(GenerateOwnPeerId()),
      m_altPeerId(GenerateAltPeerId()),
      // A 2048-bit key takes a noticeable moment: made beside the start-up.
      m_rsaGeneration([this] { m_rsaPending = RsaGenerateKeyPairAsync(kOwnRsaKeyBits); },
                      [this] {
                          // The future is still valid only if nobody has asked for the key pair.
                          // Teardown then waits for the generation to end before it goes on to the
                          // members declared earlier, the future among them.
                          if (m_rsaPending.valid()) m_rsaPending.wait();
                          m_chatIdentity.keys.Clear();
                      }),
      m_storageWorkers(
          [] {
              // A failed start is only logged; the rest of the engine is still built.
              if (!StartStorageWorkers()) {
                  AppendEngineLog("The storage workers could not be started.");
              }
              PostStorageWakeupsTo(platform::MainLoop());
          },
          [] {
              // The workers stop before their wake-up target is cleared, so none of them is still
              // running when the main loop is taken away from them.
              StopStorageWorkers();
              PostStorageWakeupsTo(nullptr);
          }),
      m_trackerRules(std::make_unique<CTrackerRules>(), g_trackerRules),
      m_autoTuner(std::make_unique<CSlotAutoTuner>(), g_slotAutoTuner),
      m_choking(m_tasks, *m_autoTuner),
      m_trackerEnvironment(*this, *m_autoTuner),
      m_ipFilter(std::make_unique<CIpFilter>()),
      m_localAddress(std::make_unique<CLocalAddress>(this)),
      m_udpServices(
          std::make_unique<CEngineUdpServices>(*this, *m_localAddress, m_tasks, m_scheduler)),
      m_udpTransport(std::make_unique<CUdpTransportAdapter>(m_connectionManager)),
      m_udpEndpoint(std::make_unique<CUdpEndpoint>(*m_udpServices, *m_udpTransport)),
      m_connectionManager(this),
      m_connectionParts(
          [this] {
              // The manager gets a plain pointer. The core keeps ownership, and since m_ipFilter
              // is declared before the manager, the filter outlives it.
              m_connectionManager.SetIpFilter(m_ipFilter.get());
              // The manager decides when and on which port the UDP endpoint opens. The opener
              // returns nothing, so a failure reaches the log but not the manager.
              m_connectionManager.SetUdpOpener([this](unsigned port) {
                  // Closing first lets the opener run again, for instance with another port,
                  // without an endpoint left open from the last time.
                  m_udpEndpoint->Close();
                  if (!m_udpEndpoint->Open(uint16_t(port))) {
                      AppendEngineLog("Can not listen to UDP port: " + std::to_string(port));
                  }
              });
          },
          // Its threads stop; its links go with the manager's sockets.
          [this] { m_udpEndpoint->Close(); }),
      m_networkPolicyTasks([this] { NetworkPolicyState().SetTasks(this); },
                           [] { NetworkPolicyState().SetTasks(nullptr); }),
      m_peerEngine([this] { SetPeerEngine(this); }, [] { SetPeerEngine(nullptr); }),
      m_trackerClients([this] { return m_udpEndpoint.get(); }),
      m_trackerScheduler(std::make_unique<CTrackerScheduler>(), m_scheduler),
      m_taskManager(std::make_unique<CTaskManager>(
                        TaskServices{TrackerServices{m_trackerRules.Get(), m_trackerScheduler.Get(),
                                                     &m_trackerEnvironment, &m_trackerClients},
                                     this, m_autoTuner.Get(), &m_taskBackend}),
                    g_taskManager, m_tasks),
      m_hashDownloads(std::make_unique<CHashDownloadList>(), g_hashDownloadList),
      m_urlFetches(std::make_unique<CUrlFetchList>(), g_urlFetchList),
      m_submitter(std::make_unique<CTorrentSubmitter>(), g_torrentSubmitter),
      m_tickOpen([this] { m_tickable = true; }, [this] { m_tickable = false; }) {
    // The factories are set on the class, not on this scheduler object, and stay set after the
    // core has gone. This happens in the constructor body, before CEngine's start-up loads any
    // task.
    CTrackerScheduler::SetStopRequestFactory(&CTrackerClientFactory::NewStopRequest);
    CTrackerScheduler::SetUdpStopRequestFactory(&CTrackerClientFactory::NewUdpStopRequest);
    // The first choking pass comes about 10 s after start.
    m_lastChokeRound = platform::GetTickCount();
}

// Defaulted here and not in the header, because the header only forward-declares types such as
// CIpFilter, and a unique_ptr needs the full type to delete its object. The teardown work itself
// sits in the members' own clean-up, run in reverse order.
CEngineCore::~CEngineCore() = default;

CTrackerRules& CEngineCore::GetTrackerRules() {
    return *m_trackerRules;
}

CTrackerScheduler& CEngineCore::GetTrackerScheduler() {
    return *m_trackerScheduler;
}

// Goes through the owning holder and does not test for null, unlike the methods that ask m_tasks.
// It is meant for CEngine's start-up and shutdown, when the core is complete.
CTaskManager& CEngineCore::GetTaskManager() {
    return *m_taskManager;
}

// get() blocks until the generation has finished, so an early first call can stall the engine
// thread. It also leaves the future invalid, so later calls skip it and return the stored pair at
// once.
const RsaKeyPair& CEngineCore::GetRsaKeyPair() {
    if (m_rsaPending.valid()) m_chatIdentity.keys = m_rsaPending.get();
    return m_chatIdentity.keys;
}

// GetRsaKeyPair is called for its side effect of filling m_chatIdentity.keys, so this can block in
// the same way on first use. The reference points into the core and must not be kept beyond it.
const ChatIdentity& CEngineCore::GetChatIdentity() {
    GetRsaKeyPair();
    m_chatIdentity.peerId = m_ownPeerId;
    return m_chatIdentity;
}

CStreamLink* CEngineCore::NewPeerLink() {
    return new CPeerLink;
}

bool CEngineCore::HasTaskManager() {
    return m_tasks != nullptr;
}

// infoHash must point to 20 readable bytes. The length is given explicitly because the hash is
// binary: a zero byte in it would otherwise cut the string short and the lookup would miss.
IPeerManager* CEngineCore::FindActivePeerManager(const uint8_t* infoHash) {
    CTask* task = nullptr;
    if (!m_tasks || !m_tasks->FindActiveTask(
                              std::string(reinterpret_cast<const char*>(infoHash), 20), task)) {
        return nullptr;
    }
    auto* peers = dynamic_cast<CTaskPeerManager*>(task->GetPeerManager());
    return peers ? &peers->GetManager() : nullptr;
}

void CEngineCore::NoteIncomingAddress(uint32_t ip) {
    // Network order: the first octet is the first byte in memory.
    const auto* octets = reinterpret_cast<const uint8_t*>(&ip);
    if (m_localAddress) m_localAddress->NoteIncomingAddress(octets[0], octets[1]);
}

void CEngineCore::OnPeerInterested(CPeer& peer) {
    m_choking.UnchokeAtOnce(peer);
}

void CEngineCore::ReannounceAll() {
    if (m_scheduler) m_scheduler->ReannounceAll();
}

bool CEngineCore::IsUdpEndpointOpen() {
    return m_udpEndpoint && m_udpEndpoint->IsOpen();
}

// Stops at the first URL for which visit returns true, so visit may not see them all. False means
// that no visited URL matched, or that there was nothing to visit.
bool CEngineCore::AnyTrackerUrl(const std::function<bool(std::string_view url)>& visit) {
    if (!m_tasks) return false;
    for (const tasks::TaskId& id : tasks::ShownTasks()) {
        CTask* task = m_tasks->FindTask(id);
        // A shown id may have no task behind it, and a task that is not running does not count,
        // even if it has trackers.
        if (!task || !task->IsRunning() || !task->GetTrackerManager()) continue;
        for (const auto& tier : task->GetTrackerManager()->GetTiers()) {
            // Tiers added by the tracker rules are left out, so the answer rests on the task's
            // other trackers alone.
            if (tier->addedByRules) continue;
            for (const TrackerUrl& url : tier->urls) {
                if (visit(url.url)) return true;
            }
        }
    }
    return false;
}

bool CEngineCore::HasTasks() {
    return m_tasks && !m_tasks->IsEmpty();
}

int CEngineCore::GetUploadSlotsKept() {
    return m_autoTuner->GetUploadSlotsKept();
}

// --- start-up and shutdown -----------------------------------------------------

CEngine::CEngine()
    : m_engineRegistration([this] { g_engine = this; }, [] { g_engine = nullptr; }),
      m_language(std::make_unique<CLanguage>(), g_language),
      m_core(std::make_unique<CEngineCore>()) {
    // The settings come first because nearly every later step reads them, beginning with the
    // download path on the next line.
    if (g_settings) g_settings->Load(SettingString<Setting::VarnowenSettingsFile>());
    CreateDirectoryTree(SettingString<Setting::DefaultDownloadPath>());

    AppendEngineLog("Halvern 1.1  is running on: ");
    AppendEngineLog("  CPU       : " + GetCpuDescription());
    AppendEngineLog("  RAM size  : " + FormatByteSize(int64_t(GetTotalPhysicalMemory())));
    AppendEngineLog("  OS Version: " + GetOsDescription());
    AppendEngineLog("");

    CTrackerRules& rules = m_core->GetTrackerRules();
    if (rules.LoadTrackerDat()) {
        AppendEngineLog("Default tracker optimization rules file loaded.");
    }
    if (rules.LoadTrackerXml()) {
        AppendEngineLog("Custom tracker optimization rules file loaded.");
    }
    CConnectionManager& connections = m_core->GetConnections();
    CIpFilter* filter = connections.GetIpFilter();
    // The order of the tests matters: with the filter switched off in the settings, Load is never
    // called and no ranges are read.
    if (filter && SettingInt<Setting::EnableIPFilter>() != 0 && filter->Load()) {
        AppendEngineLog("IP rules file: ipfilter.dat loaded, " +
                        std::to_string(filter->GetRangeCount()) + " entries.");
    }
    m_core->GetTrackerScheduler().LoadKey();

    m_language->ScanLanguageFiles();
    m_language->Load(SettingString<Setting::Language>());
    if (IsSimplifiedChineseUser() || IsTraditionalChineseUser()) {
        rules.useChinaBackups = true;
    }
    // Runs after the settings are loaded but before the download list and the listening port, so
    // those later steps see the clamped values.
    ClampSettings();

    CTaskManager& tasks = m_core->GetTaskManager();
    tasks.LoadDownloadList(SettingString<Setting::VarnowenDownloadsFile>());
    // A list cut short is reported, but start-up carries on with the tasks that were loaded.
    if (tasks.IsListLoadCutShort()) {
        ShowMessageBox(kListOutOfMemoryText, IUiServices::MessageKind::kError);
    }
    // A port that cannot be opened is not fatal either: the user is told and the engine keeps
    // running.
    if (!connections.StartListening()) {
        ShowMessageBox(
            "Can not listen to port: " + std::to_string(SettingInt<Setting::ListenPort>()),
            IUiServices::MessageKind::kError);
    }
    AddFirewallPortForListening();
    if (IUiServices* ui = GetUiServices()) {
        ui->RegisterDesktopIntegration(LanguageText(TextKey::Registry_VarnowenUnfinishedFile),
                                       SettingInt<Setting::AddMakerToExplorerRuntime>() != 0,
                                       LanguageText(TextKey::Registry_FileMaker),
                                       LanguageText(TextKey::Registry_DirectoryMaker));
    }
    if (g_settings) {
        // The shutdown adds this run's bytes to the stored totals, so a negative value would carry
        // on into every later sum. A stored -5 is put back to 0 here and counting starts afresh.
        if (SettingInt64<Setting::TotalDownload>() < 0) {
            g_settings->SetInt64(Setting::TotalDownload, 0);
        }
        if (SettingInt64<Setting::TotalUpload>() < 0) {
            g_settings->SetInt64(Setting::TotalUpload, 0);
        }
    }
}

// The body runs while the core and all its parts are still alive, which the saving below relies
// on. Only afterwards do the members go: the core first, then the language, then g_engine.
CEngine::~CEngine() {
    if (g_settings) g_settings->SetInt64(Setting::LastExitTime, platform::Time());
    if (IUiServices* ui = GetUiServices()) {
        ui->RestoreDesktopIntegration(SettingInt<Setting::AddMakerToExplorer>() == 0,
                                      SettingInt<Setting::DefaultBtClient>() == 0,
                                      SettingInt<Setting::StartupWithWindows>() != 0);
    }
    CTaskManager& tasks = m_core->GetTaskManager();
    // Before the auto-run the marks are still those that were loaded.
    if (!autoRunPending) tasks.MarkAutoRun();
    // Has to follow MarkAutoRun, or the saved list would lack the new run marks.
    tasks.SaveDownloadList();
    if (g_settings) {
        const CConnectionManager& connections = m_core->GetConnections();
        // Adds the meter's total to the stored one: 1000 stored and 200 metered give 1200. This
        // must happen once per run, as a second pass would count the same bytes again.
        g_settings->SetInt64(Setting::TotalDownload,
                             SettingInt64<Setting::TotalDownload>() +
                                 int64_t(connections.m_downloadMeter.GetTotal()));
        g_settings->SetInt64(
            Setting::TotalUpload,
            SettingInt64<Setting::TotalUpload>() + int64_t(connections.m_uploadMeter.GetTotal()));
    }
    // Comes before Save so that any setting it puts back still reaches the file.
    RestoreNetworkPolicyLimits();
    if (g_settings) g_settings->Save();
}

bool HasPendingStopAnnounces() {
    // Asks the class and not an object, so it also works once the engine and its scheduler have
    // been destroyed.
    return CTrackerScheduler::HasStopAnnouncesUnderWay();
}

void EndStopAnnounces() {
    CTrackerScheduler::DropStopRequests();
}

// --- the tick --------------------------------------------------------------------

void CEngineCore::Tick() {
    // m_tickable is true only between the end of the core's construction and the start of its
    // teardown. A nested call returns without touching m_ticking, which the outer tick clears when
    // it is done.
    if (m_ticking || !m_tickable) return;
    m_ticking = true;
    m_udpEndpoint->OnTimer();
    m_connectionManager.OnTimer();
    m_trackerScheduler->Tick();
    m_taskManager->TickIfDue();
    m_taskManager->WriteDueRecords();
    TickPeerManagers();
    const uint32_t now = platform::GetTickCount();
    // Set anew on each tick, so a changed setting takes effect without a restart. The value is
    // widened before the multiplication: 2048 MB is 2147483648 bytes, one more than a 32-bit int
    // can hold.
    CPageBuffer::SetRoom(int64_t(SettingInt<Setting::DiskCacheMaxSizeMB>()) * 1048576);
    CPageBuffer::TrimSpares(now);
    // The unsigned difference stays right when the tick counter wraps: from 4294967000 to 10000 it
    // gives 10296, which is over the limit, so a round runs.
    if (now - m_lastChokeRound > kChokeRoundMs) {
        // Takes the current time instead of adding 10000, so after a long stall one round runs and
        // not a burst to catch up.
        m_lastChokeRound = now;
        m_choking.RunRound();
    }
    CheckNetworkPolicy();
    m_ticking = false;
}

void EngineTick() {
    // The global is set by the core's first member, so this test alone does not rule out a
    // half-built core; m_tickable in Tick does.
    if (g_engineCore) g_engineCore->Tick();
}
