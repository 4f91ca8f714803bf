// The engine's choking pass over a real seeding task: a task below its kept upload rate,
// running for more than 180 s, grants its snubbed extension peer another session on the
// wire, and that peer (one of ours, with its own peer manager) accepts and asks for the
// session; an ordinary peer of the same task never hears the grant. A new leech is
// unchoked between passes while the last pass left a slot.
#include "engine/choke_world.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/add_flow.h"
#include "engine/engine_notify.h"
#include "engine/engine_task_backend.h"
#include "engine/slot_auto_tuner.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "engine/task_peer_manager.h"
#include "net/connection_manager.h"
#include "peer/extension_messages.h"
#include "platform/event_loop.h"
#include "storage/storage_workers.h"
#include "tests/peer/peer_harness.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using namespace peertest;

constexpr int32_t kPieceLength = 32768;
constexpr int32_t kPieces = 6;
const PeerId kEngineId = MakeId(0x0E);
const PeerId kRemoteId = MakeId(0x0F);

// Incoming links find the peer manager of the running task, as in the engine.
class CTaskPeerEngine : public IPeerEngine {
public:
    const PeerId& GetOwnPeerId() override { return kEngineId; }
    bool HasTaskManager() override { return g_taskManager != nullptr; }
    IPeerManager* FindActivePeerManager(const uint8_t* infoHash) override {
        CTask* task = nullptr;
        if (!g_taskManager || !g_taskManager->FindActiveTask(
                                  std::string(reinterpret_cast<const char*>(infoHash), 20), task))
            return nullptr;
        auto* peers = dynamic_cast<CTaskPeerManager*>(task->GetPeerManager());
        return peers ? &peers->GetManager() : nullptr;
    }
    void NoteIncomingAddress(uint32_t) override {}
    void OnPeerInterested(CPeer& peer) override {
        if (choking) choking->UnchokeAtOnce(peer);
    }
    CEngineChoking* choking = nullptr;
};

class CNetServices : public INetEngineServices {
public:
    CStreamLink* NewPeerLink() override { return new CPeerLink; }
    bool HasTasks() override { return true; }
    int GetUploadSlotsKept() override { return 4; }
};

class ChokeWorldTest : public ::testing::Test {
protected:
    ChokeWorldTest() {
        m_env.Set("HALVERN_HOME", m_home.Path().c_str());
        m_settings = std::make_unique<CSettings>();
        g_settings = m_settings.get();
        // Both sessions come from one address (the links have no socket).
        m_settings->SetInt(Setting::SeedMaxSessionPerIP, 3);
        platform::SetMainLoop(&m_loop);
        m_loop.SetNoticeSink<EngineNotice>(HandleEngineNotify);
        EXPECT_TRUE(StartStorageWorkers());
        m_connections = std::make_unique<CConnectionManager>(&m_net);
        m_manager = std::make_unique<CTaskManager>(TaskServices{.backend = &m_backend});
        g_taskManager = m_manager.get();
        m_tasks = m_manager.get();
        m_engine.choking = &m_choking;
        SetPeerEngine(&m_engine);
    }
    ~ChokeWorldTest() override {
        PostStorageWakeupsTo(nullptr);
        SetPeerEngine(&m_engine);
        for (CPeerLink* l : m_links) l->Disconnect(0);
        m_manager.reset();
        g_taskManager = nullptr;
        m_tasks = nullptr;
        m_remote.reset();
        for (CPeerLink* l : m_links) delete l;
        m_connections.reset();
        SetPeerEngine(nullptr);
        StopStorageWorkers();
        platform::SetMainLoop(nullptr);
        g_settings = nullptr;
        platform::SetClock(nullptr);
    }

    // One file of random content in data/payload/ and its torrent; the content is kept.
    std::string MakePayload() {
        std::mt19937 rng(11);
        m_content.resize(size_t(kPieces) * kPieceLength - 1000);
        for (char& c : m_content) c = char(rng());
        fs::create_directories(m_home / "data/payload");
        std::ofstream(m_home / "data/payload/a.bin", std::ios::binary) << m_content;
        std::string pieces;
        for (size_t at = 0; at < m_content.size(); at += kPieceLength)
            pieces += Sha1Digest(m_content.substr(at, kPieceLength));
        std::map<std::string, std::string> info;
        info["name"] = BencodeString("payload");
        info["piece length"] = BencodeInt(kPieceLength);
        info["pieces"] = BencodeString(pieces);
        info["files"] =
            BencodeList({BencodeDict({{"length", BencodeInt(int64_t(m_content.size()))},
                                      {"path", BencodeList({BencodeString("a.bin")})}})});
        const std::string torrent = m_home / "payload.torrent";
        EXPECT_TRUE(WriteStringToFile(
            torrent, BencodeDict({{"announce", BencodeString("http://127.0.0.1:1/a")},
                                  {"info", BencodeDict(info)}})));
        return torrent;
    }

    CPeerLink* NewLink(bool incoming) {
        CPeerLink* l = NewSocketlessLink(m_links, incoming);
        return l;
    }
    // Delivers what each side of the extension pair wrote until both are quiet; what the
    // engine wrote to its remote is kept.
    void Shuttle() {
        for (int round = 0; round < 50; ++round) {
            SetPeerEngine(&m_engine);
            const std::string fromEngine = CPeerHarness::TakeSent(m_engineLink);
            SetPeerEngine(m_remoteEngine.get());
            const std::string fromRemote = CPeerHarness::TakeSent(m_remoteLink);
            if (fromEngine.empty() && fromRemote.empty()) break;
            m_toRemote += fromEngine;
            m_toEngine += fromRemote;
            CPeerHarness::Feed(m_remoteLink, fromEngine);
            SetPeerEngine(&m_engine);
            CPeerHarness::Feed(m_engineLink, fromRemote);
        }
        SetPeerEngine(&m_engine);
        if (m_ordinaryLink) m_toOrdinary += CPeerHarness::TakeSent(m_ordinaryLink);
    }

    // The payload's task added and running, seeding, on the fake clock.
    CTask* StartSeedingTask() {
        AddTorrentParams options;
        options.silent = true;
        options.target = m_home / "data/payload";
        options.file = MakePayload();
        EXPECT_TRUE(CAddFlow().Add(options));
        const auto tasks = m_manager->GetList(CTaskManager::kAll);
        if (tasks.size() != 1u) return nullptr;
        CTask* task = tasks[0];
        EXPECT_TRUE(m_loop.RunUntil([&] { return task->IsRunning(); }, 20000))
            << "time-out: the task never ran, " << task->GetErrorText();
        m_clock.SetTick(platform::GetTickCount());
        m_clock.SetNow(platform::Time());
        platform::SetClock(&m_clock);
        // Finished reads reach the task as they do in the engine.
        PostStorageWakeupsTo(&m_loop);
        const std::string hash = task->GetInfoHash();
        std::copy(hash.begin(), hash.end(), m_infoHash.begin());
        return task->IsRunning() && task->IsComplete() ? task : nullptr;
    }
    // An ordinary leech with that id connects and wants everything; what we
    // wrote to it after the handshake is returned.
    std::string LeechArrives(CPeerLink*& link, uint8_t id) {
        link = NewLink(true);
        link->OnConnected();
        CPeerHarness::Feed(link, Handshake(m_infoHash, MakeId(id)));
        CPeerHarness::TakeSent(link);
        CPeerHarness::Feed(link, Msg(kMsgBitfield, {}, std::string(1, '\0')) + Msg(kMsgInterested));
        return CPeerHarness::TakeSent(link);
    }
    static bool Unchoked(const std::string& sent) {
        const std::vector<int> ids = Ids(sent);
        return std::count(ids.begin(), ids.end(), int(kMsgUnchoke)) == 1;
    }
    int32_t UnchokedCount(CTask* task) {
        return dynamic_cast<CTaskPeerManager*>(task->GetPeerManager())
            ->GetManager()
            .GetStats()
            .unchokedCount;
    }

    // Taken over from the real clocks once the task runs (its check needs real time).
    platform::CFakeClock m_clock{platform::GetTickCount(), platform::Time()};
    testsupport::CTempDir m_home{"halvern-choke-world"};
    testsupport::CEnvGuard m_env;
    std::unique_ptr<CSettings> m_settings;
    platform::CEventLoop m_loop;
    CEngineTaskBackend m_backend;
    CNetServices m_net;
    CTaskPeerEngine m_engine;
    std::unique_ptr<CConnectionManager> m_connections;
    std::unique_ptr<CTaskManager> m_manager;
    // The engine's choking over the task manager, with a tuner of its own.
    CTaskManager* m_tasks = nullptr;
    CSlotAutoTuner m_tuner;
    CEngineChoking m_choking{m_tasks, m_tuner};
    std::vector<CPeerLink*> m_links;
    std::string m_content;

    // The remote of ours: its own peer manager over a memory storage that has nothing.
    std::unique_ptr<CMemoryPeerStorage> m_remoteStorage;
    std::unique_ptr<CTestPeerManager> m_remote;
    std::unique_ptr<CTestPeerEngine> m_remoteEngine;
    CPeerLink* m_engineLink = nullptr;
    CPeerLink* m_remoteLink = nullptr;
    CPeerLink* m_ordinaryLink = nullptr;
    std::string m_toRemote, m_toEngine, m_toOrdinary;
    PeerId m_infoHash{};
};

TEST_F(ChokeWorldTest, SeedBelowItsKeptRateGrantsItsSnubbedExtensionPeerOnly) {
    const std::string torrent = MakePayload();
    AddTorrentParams options;
    options.silent = true;
    options.target = m_home / "data/payload";
    options.file = torrent;
    ASSERT_TRUE(CAddFlow().Add(options));
    ASSERT_EQ(m_manager->GetList(CTaskManager::kAll).size(), 1u);
    CTask* task = m_manager->GetList(CTaskManager::kAll)[0];
    ASSERT_TRUE(m_loop.RunUntil([&] { return task->IsRunning(); }, 20000))
        << task->GetDisplayStatus() << " " << task->GetErrorText() << " " << task->GetState();
    ASSERT_TRUE(task->IsComplete());
    ASSERT_GT(task->GetUploadRateKept(), 0);
    m_clock.SetTick(platform::GetTickCount());
    m_clock.SetNow(platform::Time());
    platform::SetClock(&m_clock);
    const std::string hash = task->GetInfoHash();
    ASSERT_EQ(hash.size(), 20u);
    PeerId infoHash;
    std::copy(hash.begin(), hash.end(), infoHash.begin());

    // Our remote connects: extensions on both sides.
    m_remoteStorage = std::make_unique<CMemoryPeerStorage>(m_content, kPieceLength, false);
    m_remote = std::make_unique<CTestPeerManager>(m_remoteStorage.get(), infoHash);
    m_remoteEngine = std::make_unique<CTestPeerEngine>(kRemoteId);
    m_remoteEngine->AddTask(m_remote.get());
    m_remoteLink = NewLink(false);
    CPeer* remotePeer =
        m_remote->NewPeer(MakePeerAddress(PeerIdToString(kEngineId), "127.0.0.2", 6881));
    ASSERT_TRUE(remotePeer->AttachLink(m_remoteLink));
    m_remoteLink->OnConnected();
    SetPeerEngine(&m_engine);
    m_engineLink = NewLink(true);
    m_engineLink->OnConnected();
    Shuttle();
    CPeer* engineSide = m_engineLink->GetPeer();
    ASSERT_NE(engineSide, nullptr);
    ASSERT_TRUE(engineSide->IsConnected());
    EXPECT_TRUE(engineSide->Extension().HasCapability(CPeerExtension::kCapMultiSession));
    EXPECT_TRUE(engineSide->IsPeerInterested());

    // An ordinary client: plain handshake, then it wants everything.
    m_ordinaryLink = NewLink(true);
    m_ordinaryLink->OnConnected();
    CPeerHarness::Feed(m_ordinaryLink, Handshake(infoHash, MakeId(0x0C)) +
                                           Msg(kMsgBitfield, {}, std::string(1, '\0')) +
                                           Msg(kMsgInterested));
    CPeer* ordinary = m_ordinaryLink->GetPeer();
    ASSERT_NE(ordinary, nullptr);
    ASSERT_TRUE(ordinary->IsConnected());
    EXPECT_TRUE(ordinary->IsPeerInterested());
    Shuttle();
    // From here on the streams hold whole messages only.
    m_toRemote.clear();
    m_toEngine.clear();
    m_toOrdinary.clear();

    // Passes every 10 s on the fake clock. Before 180 s of running nobody is granted.
    auto grants = [](const std::string& bytes) {
        const std::vector<int> ids = Ids(bytes);
        return std::count(ids.begin(), ids.end(), int(kMsgExtConnGrant));
    };
    for (int pass = 0; pass < 17; ++pass) {
        m_clock.Advance(10000);
        m_choking.RunRound();
        Shuttle();
    }
    EXPECT_EQ(grants(m_toRemote), 0);
    for (int pass = 0; pass < 6 && grants(m_toRemote) == 0; ++pass) {
        m_clock.Advance(10000);
        m_choking.RunRound();
        Shuttle();
    }
    ASSERT_EQ(engineSide->GetState(), CPeer::kSnubbed);
    const auto granted = grants(m_toRemote);
    EXPECT_GE(granted, 1);
    EXPECT_TRUE(engineSide->Extension().IsSessionGranted());
    // The remote wants the data and its link is outgoing: it accepts and opens another.
    const std::vector<int> back = Ids(m_toEngine);
    EXPECT_EQ(std::count(back.begin(), back.end(), int(kMsgExtConnAccept)), granted);
    ASSERT_EQ(m_remote->extraSessions.size(), size_t(granted));
    EXPECT_EQ(m_remote->extraSessions[0].ip, remotePeer->GetAddress().ip);
    // The ordinary peer was snubbed too, and heard no extension message at all.
    EXPECT_EQ(ordinary->GetState(), CPeer::kSnubbed);
    EXPECT_EQ(ordinary->Extension().GetExtensionMessagesSent(), 0u);
    for (int id : Ids(m_toOrdinary)) EXPECT_FALSE(id >= 0 && IsExtensionMessageId(uint8_t(id)));
}

TEST_F(ChokeWorldTest, NewLeechIsServedBeforeTheNextPassWhileASlotIsFree) {
    m_settings->SetInt(Setting::UploadSlotsKept, 1);
    m_settings->SetInt(Setting::UploadSlotsMax, 1);
    CTask* task = StartSeedingTask();
    ASSERT_NE(task, nullptr);
    m_choking.RunRound();  // nobody connected yet: one slot, free

    // The clock stands still from here: no pass runs.
    CPeerLink* first = nullptr;
    ASSERT_TRUE(Unchoked(LeechArrives(first, 0x31)));
    ASSERT_TRUE(first->GetPeer());
    EXPECT_EQ(UnchokedCount(task), 1);
    EXPECT_LT(first->GetUploadRank(), 1000);  // a place in the send order
    // Its first request is answered as the send scheduler pumps the link.
    CPeerHarness::Feed(first, Msg(kMsgRequest, {0, 0, 16384}));
    std::string sent;
    ASSERT_TRUE(m_loop.RunUntil(
        [&] {
            if (CPeer* p = first->GetPeer()) p->PumpUpload();
            sent += CPeerHarness::TakeSent(first);
            const std::vector<int> ids = Ids(sent);
            return std::count(ids.begin(), ids.end(), int(kMsgPiece)) > 0;
        },
        20000))
        << "time-out: no PIECE";
    const std::vector<Parsed> messages = ParseAll(sent);
    const auto piece = std::find_if(messages.begin(), messages.end(),
                                    [](const Parsed& m) { return m.id == kMsgPiece; });
    EXPECT_EQ(piece->tail, m_content.substr(0, 16384));

    // The slot is taken: the next leech waits for the pass, which serves it.
    CPeerLink* second = nullptr;
    EXPECT_FALSE(Unchoked(LeechArrives(second, 0x32)));
    EXPECT_EQ(UnchokedCount(task), 1);
    m_clock.Advance(10001);
    m_choking.RunRound();
    EXPECT_TRUE(Unchoked(CPeerHarness::TakeSent(second)));
}

TEST_F(ChokeWorldTest, LeechThatComesBackAtOnceGetsNoMoreThanANewOne) {
    // No pass has run yet: the slots are those a pass would set now.
    m_settings->SetInt(Setting::UploadSlotsKept, 1);
    m_settings->SetInt(Setting::UploadSlotsMax, 1);
    CTask* task = StartSeedingTask();
    ASSERT_NE(task, nullptr);

    CPeerLink* served = nullptr;
    CPeerLink* waiting = nullptr;
    ASSERT_TRUE(Unchoked(LeechArrives(served, 0x41)));
    ASSERT_FALSE(Unchoked(LeechArrives(waiting, 0x42)));
    // The one waiting parts and comes back: the slot is still taken.
    waiting->Disconnect(0);
    EXPECT_FALSE(Unchoked(LeechArrives(waiting, 0x42)));
    ASSERT_TRUE(waiting->GetPeer() && waiting->GetPeer()->IsPeerInterested());
    // The one served parts and comes back: it gets its slot again, one only.
    served->Disconnect(0);
    EXPECT_EQ(UnchokedCount(task), 0);
    EXPECT_TRUE(Unchoked(LeechArrives(served, 0x41)));
    EXPECT_EQ(UnchokedCount(task), 1);
    EXPECT_EQ(UnchokedCount(task), 1);
}

}  // namespace
