#pragma once
// The engine's birth, heartbeat and death. The program makes one CEngine:
// its constructor creates the engine's singletons in a fixed order, reads the
// settings, rules, IP filter, language and download list and opens the
// listening ports; EngineTick, every 100 ms, drives everything periodic in a
// fixed order; the destructor saves and stops everything in order. The core
// object holds the own peer ids, the RSA key pair and the second group of
// singletons. Engine thread only.
#include <future>
#include <memory>
#include <string>

#include "core/encoding.h"
#include "core/owned_global.h"
#include "core/rsa_key_pair.h"
#include "core/scoped_registration.h"
#include "engine/choke_world.h"
#include "engine/engine_core_services.h"
#include "engine/engine_task_backend.h"
#include "engine/tracker_client_factory.h"
#include "engine/tracker_environment.h"
#include "net/connection_manager.h"
#include "net/local_address.h"
#include "net/network_policy.h"
#include "net/udp_endpoint.h"
#include "peer/chat_channel.h"
#include "peer/peer_services.h"

class CConnectionManager;
class CHashDownloadList;
class CIpFilter;
class CLanguage;
class CSlotAutoTuner;
class CTaskManager;
class CTorrentSubmitter;
class CTrackerRules;
class CTrackerScheduler;
class CUrlFetchList;

class CEngineCore : public INetEngineServices,
                    public IPeerEngine,
                    public ILocalAddressServices,
                    public INetworkPolicyTasks,
                    public IEngineCoreServices {
public:
    CEngineCore();
    ~CEngineCore() override;
    CEngineCore(const CEngineCore&) = delete;
    CEngineCore& operator=(const CEngineCore&) = delete;

    // --- IEngineCoreServices (with GetOwnPeerId below) ---
    const PeerId& GetAltPeerId() const override { return m_altPeerId; }
    // The client's key pair; generated on a thread of its own at start-up,
    // waited for on first use.
    const RsaKeyPair& GetRsaKeyPair();
    // Who we are in every task's chat room: the own peer id and that key
    // pair. Lives as long as the core.
    const ChatIdentity& GetChatIdentity() override;

    // --- INetEngineServices ---
    CStreamLink* NewPeerLink() override;
    bool HasTasks() override;
    int GetUploadSlotsKept() override;

    // --- IPeerEngine ---
    const PeerId& GetOwnPeerId() override { return m_ownPeerId; }
    bool HasTaskManager() override;
    IPeerManager* FindActivePeerManager(const uint8_t* infoHash) override;
    void NoteIncomingAddress(uint32_t ip) override;
    void OnPeerInterested(CPeer& peer) override;

    // --- ILocalAddressServices ---
    void ReannounceAll() override;
    bool IsUdpEndpointOpen() override;

    // --- INetworkPolicyTasks ---
    bool AnyTrackerUrl(const std::function<bool(std::string_view url)>& visit) override;

    CUdpEndpoint* GetUdpEndpoint() const override { return m_udpEndpoint.get(); }

    // The parts the engine's start-up and shutdown work on.
    CTrackerRules& GetTrackerRules();
    CTrackerScheduler& GetTrackerScheduler();
    CTaskManager& GetTaskManager();
    CConnectionManager& GetConnections() { return m_connectionManager; }

    // What EngineTick (below) runs, over the core's own parts.
    void Tick();

private:
    bool m_ticking = false;
    bool m_tickable = false;
    uint32_t m_lastChokeRound = 0;
    // Made in this order, torn down in the reverse: each part may use those above it.
    CScopedRegistration m_coreRegistration;
    CScopedRegistration m_engineLog;
    PeerId m_ownPeerId{};
    PeerId m_altPeerId{};
    std::future<RsaKeyPair> m_rsaPending;
    ChatIdentity m_chatIdentity;  // holds the key pair once it is ready
    CScopedRegistration m_rsaGeneration;
    CScopedRegistration m_storageWorkers;
    // The task manager and the tracker scheduler while they live: their
    // holders below set and clear these (the task manager's with its global),
    // so the parts made before them (the UDP services, the peer links, the
    // address watch) ask them through these and find null once they are gone.
    CTaskManager* m_tasks = nullptr;
    CTrackerScheduler* m_scheduler = nullptr;
    COwnedGlobal<CTrackerRules> m_trackerRules;
    COwnedGlobal<CSlotAutoTuner> m_autoTuner;
    CEngineChoking m_choking;
    CEngineTrackerEnvironment m_trackerEnvironment;
    std::unique_ptr<CIpFilter> m_ipFilter;
    std::unique_ptr<CLocalAddress> m_localAddress;
    std::unique_ptr<IUdpEngineServices> m_udpServices;
    // Bound to the manager below; first used when the manager opens the endpoint.
    std::unique_ptr<IUdpTransportServices> m_udpTransport;
    std::unique_ptr<CUdpEndpoint> m_udpEndpoint;
    CConnectionManager m_connectionManager;
    CScopedRegistration m_connectionParts;  // the endpoint closes before the manager goes
    CScopedRegistration m_networkPolicyTasks;
    CScopedRegistration m_peerEngine;
    CTrackerClientFactory m_trackerClients;
    // Makes each task's storage and peer manager (the task manager's
    // services hand it to every task).
    CEngineTaskBackend m_taskBackend;
    COwnedGlobal<CTrackerScheduler> m_trackerScheduler;
    COwnedGlobal<CTaskManager, ClearGlobal::kAfterPart> m_taskManager;
    COwnedGlobal<CHashDownloadList> m_hashDownloads;
    COwnedGlobal<CUrlFetchList> m_urlFetches;
    COwnedGlobal<CTorrentSubmitter> m_submitter;
    // Last, so the first to go: no tick reaches a part being torn down.
    CScopedRegistration m_tickOpen;
};

class CEngine {
public:
    // The start-up.
    CEngine();
    // The shutdown.
    ~CEngine();
    CEngine(const CEngine&) = delete;
    CEngine& operator=(const CEngine&) = delete;

    // The main window's auto-run of marked tasks has not happened yet: the
    // shutdown then leaves the run marks as they were loaded.
    bool autoRunPending = false;

private:
    // Made in this order, torn down in the reverse.
    CScopedRegistration m_engineRegistration;
    COwnedGlobal<CLanguage> m_language;
    std::unique_ptr<CEngineCore> m_core;
};

// The engine and its core while they exist; null otherwise. User-interface
// code tests g_engine before it touches any engine object.
extern CEngine* g_engine;
extern CEngineCore* g_engineCore;

// "stopped" announces of deleted tasks still on their way; they outlive the
// engine, and the program waits for them at exit (at most
// kStopAnnounceWaitMs), keeping the loop running. The desktop program asks
// from its timer, so its loop never blocks; the headless host waits through
// CTrackerScheduler::WaitForStopAnnounces.
bool HasPendingStopAnnounces();
inline constexpr int kStopAnnounceWaitMs = 120000;
// After the wait: drops what is still on its way, while the loop exists.
void EndStopAnnounces();

// One heartbeat, every 100 ms while the core exists. A call made from inside
// a running tick (a nested event loop) does nothing.
void EngineTick();
