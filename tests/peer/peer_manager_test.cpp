#include "peer/peer_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "core/paths.h"
#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/local_address.h"
#include "net/proxy_handshake.h"
#include "peer/chat_room.h"
#include "peer/extension_messages.h"
#include "peer/peer.h"
#include "peer/peer_link.h"
#include "peer/peer_message.h"
#include "platform/clock.h"
#include "tests/net/net_test_util.h"
#include "tests/peer/peer_harness.h"
#include "tests/support/memory_peer_storage.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_peer_manager.h"

namespace {

using peertest::MakeId;

class CFakeTask : public IPeerTask {
public:
    const PeerId& GetTaskInfoHash() override { return hash; }
    bool IsTaskChatRoom() override { return chatRoom; }
    bool IsTaskSeedOnly() override { return false; }
    int32_t GetTaskPriorityValue() override { return 5; }
    bool GetTaskUploadLimit(int32_t&) override { return false; }
    void AddTaskDownload(int64_t) override {}
    void AddTaskUpload(int64_t) override {}
    int32_t GetTaskDisplayStatus() override { return status; }
    void GetConnectionLimits(int32_t& k, int32_t& m) override {
        k = kept;
        m = max;
    }
    bool NeedsUdpTraversal() override { return traversal; }
    void RequestUdpConnect(const PeerAddress& a) override { udpRequests.push_back(a); }
    bool IsTaskPeerExchangeEnabled() override { return peerExchange; }
    CChatRoom* GetTaskChatRoom() override { return room; }

    PeerId hash = MakeId(0xAA);
    bool peerExchange = true;
    CChatRoom* room = nullptr;
    bool chatRoom = false;
    int32_t status = 3;  // downloading
    int32_t kept = 20, max = 50;
    bool traversal = false;
    std::vector<PeerAddress> udpRequests;
};

std::string Ip(int n) {
    return "10.0." + std::to_string(n / 250) + "." + std::to_string(n % 250 + 1);
}

// One task's manager with socket-less links: a peer's handshake is fed into
// its link, and closing the link ends the peer as a real disconnect would.
class PeerManagerTest : public ::testing::Test {
protected:
    static constexpr int32_t kPieces = 4;

    PeerManagerTest() {
        platform::SetClock(&m_clock);
        g_settings = &m_settings;
    }
    ~PeerManagerTest() override {
        m_manager.reset();
        for (CPeerLink* l : m_links) delete l;
        g_settings = nullptr;
        platform::SetClock(nullptr);
    }
    CPeerManager& Manager() {
        if (!m_manager) {
            m_manager = std::make_unique<CPeerManager>(&m_storage, &m_task);
            m_engine.AddTask(m_manager.get());
        }
        return *m_manager;
    }

    // A peer from `ip` with id `id` whose handshake is fed; its link is
    // returned. Null when the manager refused the peer before the handshake.
    // `idAtAccept` false: the id comes after the link is made, as when the
    // handshake's first bytes come alone.
    CPeerLink* Open(const std::string& ip, uint8_t id, bool incoming, bool handshake = true,
                    const ReservedBytes& reserved = kReservedPlain, bool idAtAccept = true) {
        const PeerId remote = MakeId(id);
        const std::string_view idText(reinterpret_cast<const char*>(remote.data()), remote.size());
        CPeer* peer = Manager().AddIncomingPeer(
            MakePeerAddress(idAtAccept ? idText : std::string_view(), ip, incoming ? 0 : 6881));
        if (!peer) return nullptr;
        auto* l = new CPeerLink;
        m_links.push_back(l);
        l->m_incoming = incoming;
        l->m_connected = true;
        l->SetBlocked(true);
        if (incoming) l->OnConnected();
        peer->AttachLink(l);
        if (!incoming) l->OnConnected();
        if (handshake) Feed(l, peertest::Handshake(m_task.hash, MakeId(id), reserved));
        return l;
    }
    static void Feed(CPeerLink* l, const std::string& bytes) {
        l->AppendReceived(bytes.data(), bytes.size());
        l->OnReceived(uint32_t(bytes.size()));
    }
    // The remote has every piece.
    static void MakeSeed(CPeerLink* l) { Feed(l, peertest::Msg(kMsgBitfield, {}, "\xF0")); }

    // The counters agree with the peers they count.
    void ExpectBalanced(const std::string& where) {
        CPeerManager& m = Manager();
        int32_t seeds = 0, snubbed = 0, unchoked = 0, incoming = 0;
        for (const CPeer* p : m.GetConnected()) {
            seeds += p->IsSeed();
            snubbed += p->GetState() == CPeer::kSnubbed;
            unchoked += !p->IsAmChoking();
            incoming += p->IsIncoming();
        }
        const PeerManagerStats& s = m.GetStats();
        EXPECT_EQ(s.seedCount, seeds) << where;
        EXPECT_EQ(s.snubbedCount, snubbed) << where;
        EXPECT_EQ(s.unchokedCount, unchoked) << where;
        EXPECT_EQ(m.GetIncomingCount(), incoming) << where;
        const auto inUse = std::count_if(m.GetKnownAddresses().begin(), m.GetKnownAddresses().end(),
                                         [](const PeerAddress& a) { return a.inUse; });
        EXPECT_EQ(inUse, int(m.GetConnected().size())) << where;
        EXPECT_TRUE(std::is_sorted(m.GetConnected().begin(), m.GetConnected().end(),
                                   [](const CPeer* a, const CPeer* b) {
                                       return IpAddressLess(a->GetAddress(), b->GetAddress());
                                   }))
            << where;
    }

    platform::CFakeClock m_clock;
    CSettings m_settings{nullptr};
    peertest::CMemoryPeerStorage m_storage{std::string(kPieces * 16384, 'x'), 16384, false};
    CFakeTask m_task;
    peertest::CTestPeerEngine m_engine{MakeId(0x11)};
    std::unique_ptr<CPeerManager> m_manager;
    std::vector<CPeerLink*> m_links;
};

// Every order in which a handful of peers connect and leave keeps the
// seed, snubbed, unchoked and incoming counts equal to what the lists hold,
// and all of them at 0 once everyone has gone.
TEST_F(PeerManagerTest, CountersStayBalancedOverEveryConnectAndDisconnectOrder) {
    struct Kind {
        bool incoming, seed, snubbed, unchoked, handshake;
    };
    const Kind kinds[] = {
        {true, true, false, true, true},     // incoming seed we upload to
        {false, true, true, true, true},     // outgoing snubbed seed, unchoked
        {true, false, true, false, true},    // incoming snubbed leech
        {true, false, false, false, false},  // handshake never completes
    };
    const int n = int(std::size(kinds));
    // Each peer opens once and closes once: every interleaving of the 2n
    // events in which a peer's open comes before its close.
    std::vector<int> events;
    for (int i = 0; i < n; ++i) events.insert(events.end(), {i, i});
    int orders = 0;
    do {
        m_manager.reset();
        std::vector<CPeerLink*> open(n, nullptr);
        std::vector<bool> seen(n, false);
        std::string where;
        for (int e : events) {
            where += (seen[e] ? "-" : "+") + std::to_string(e) + " ";
            const Kind& k = kinds[e];
            if (!seen[e]) {
                seen[e] = true;
                open[e] = Open(Ip(e), uint8_t(0x30 + e), k.incoming, k.handshake);
                ASSERT_NE(open[e], nullptr) << where;
                CPeer* p = open[e]->GetPeer();
                ASSERT_NE(p, nullptr) << where;
                if (k.handshake) {
                    ASSERT_TRUE(p->IsConnected()) << where;
                }
                if (k.seed) MakeSeed(open[e]);
                if (k.snubbed) {
                    p->MarkSnubbed();
                    Manager().GetStats().snubbedCount++;
                }
                if (k.unchoked) testsupport::SetChoking(*p, false);
            } else {
                open[e]->Disconnect(0);
            }
            ExpectBalanced(where);
        }
        const PeerManagerStats& s = Manager().GetStats();
        EXPECT_EQ(s.seedCount + s.snubbedCount + s.unchokedCount + Manager().GetIncomingCount(), 0)
            << where;
        EXPECT_TRUE(Manager().GetConnected().empty() && Manager().GetConnecting().empty());
        // Every address was met once and ended without a failure, but the
        // one whose handshake never came.
        for (const PeerAddress& a : Manager().GetKnownAddresses()) {
            EXPECT_FALSE(a.inUse) << where;
            EXPECT_LE(a.failures, 1) << where;
        }
        ++orders;
    } while (std::next_permutation(events.begin(), events.end()));
    EXPECT_EQ(orders, 2520);  // 8! / 2^4
}

// The connect limits: KEPT, MAX, the eviction candidates and the cap of
// connects under way decide whether the walk over candidates goes on.
TEST_F(PeerManagerTest, ConnectLimitsStopTheWalk) {
    struct Case {
        int connected, connecting, evictable;
        bool goesOn;
    } cases[] = {
        {10, 120, 0, false},                     // 120 >= 3 x (50 - 10)
        {10, 101, 0, false},                     // at most 101 under way
        {10, 100, 0, true},  {60, 5, 12, true},  // D = 2: fewer than 6 under way
        {60, 6, 12, false},  {60, 0, 9, false},  // D < 0
        {20, 89, 0, true},                       // C >= KEPT: D = 30, 3D = 90
        {20, 90, 0, false},
    };
    m_task.max = 50;
    m_task.kept = 20;
    for (const Case& c : cases) {
        m_manager.reset();
        for (int i = 0; i < c.connected; ++i)
            m_task.max = 1000, Open(Ip(i), uint8_t(0x20 + i), true);
        m_task.max = 50;
        ASSERT_EQ(Manager().GetConnectionCount(), c.connected);
        for (int i = 0; i < c.connecting; ++i) Open(Ip(500 + i), 0, false, false);
        ASSERT_EQ(Manager().GetConnectingCount(), c.connecting);
        for (int i = 0; i < c.evictable; ++i)
            Manager().evictionCandidates.push_back(Manager().GetConnected()[size_t(i)]);
        const std::string where = std::to_string(c.connected) + "/" + std::to_string(c.connecting) +
                                  "/" + std::to_string(c.evictable);
        EXPECT_EQ(Manager().TryConnect(MakePeerAddress("", "10.9.9.9", 7000)), c.goesOn) << where;
        Manager().evictionCandidates.clear();
    }
    // A paused task never connects.
    m_manager.reset();
    m_task.status = IPeerTask::kStatusPaused;
    EXPECT_FALSE(Manager().TryConnect(MakePeerAddress("", "10.9.9.9", 7000)));
}

// Sessions per IP and per peer id: the downloading and seeding limits, a
// session grant that lets one more in once, and a chat room's one per IP.
TEST_F(PeerManagerTest, SessionPolicyPerIpAndPerId) {
    struct Case {
        const char* name;
        int32_t status;
        bool chatRoom;
        int sameIp;    // sessions open from the IP already (different ids)
        bool granted;  // one of them was sent a session grant
        bool allowed;
    } cases[] = {
        {"download third", 3, false, 2, false, true},
        {"download fourth", 3, false, 3, false, false},
        {"seed first", 4, false, 0, false, true},
        {"seed second", 4, false, 1, false, false},
        {"seed second, granted", 4, false, 1, true, true},
        {"chat room second", 3, true, 1, false, false},
    };
    for (const Case& c : cases) {
        m_manager.reset();
        m_task.status = 3;
        m_task.chatRoom = false;
        for (int i = 0; i < c.sameIp; ++i)
            ASSERT_NE(Open("10.1.1.1", uint8_t(0x40 + i), true), nullptr);
        ASSERT_EQ(Manager().GetConnectionCount(), c.sameIp) << c.name;
        if (c.granted) Manager().GetConnected()[0]->Extension().SetSessionGranted(true);
        m_task.status = c.status;
        m_task.chatRoom = c.chatRoom;
        const PeerAddress next = MakePeerAddress(std::string(20, '\x77'), "10.1.1.1", 0);
        EXPECT_EQ(Manager().MayOpenSession(next, true), c.allowed) << c.name;
        // The grant is used up.
        if (c.granted) {
            EXPECT_FALSE(Manager().MayOpenSession(next, true)) << c.name;
        }
    }
    // One downloader id, one session; the same seed id, up to three.
    m_manager.reset();
    m_task.status = 3;
    m_task.chatRoom = false;
    m_settings.SetInt(Setting::DownloadMaxSessionPerIP, 0);
    ASSERT_NE(Open("10.1.1.2", 0x51, true), nullptr);
    EXPECT_FALSE(
        Manager().MayOpenSession(MakePeerAddress(std::string(20, '\x51'), "10.1.1.2", 0), false));
    MakeSeed(m_links.back());
    EXPECT_TRUE(
        Manager().MayOpenSession(MakePeerAddress(std::string(20, '\x51'), "10.1.1.2", 0), false));
}

// Two seeds part: the leech that completed is held back alone. Users behind
// one NAT share an address; the next leech from there is served at once.
TEST_F(PeerManagerTest, ASeedThatPartsHoldsBackOnlyItself) {
    for (PieceState& state : m_storage.states)
        state = PieceState(state | piece_state::kHave | piece_state::kServable);
    m_task.status = IPeerTask::kStatusSeeding;
    const std::string nat = "127.0.9.9";
    CPeerLink* first = Open(nat, 0x41, true);
    ASSERT_NE(first->GetPeer(), nullptr);
    Feed(first, peertest::Msg(kMsgBitfield, {}, std::string(1, '\0')));
    for (uint32_t i = 0; i < uint32_t(kPieces); ++i) Feed(first, peertest::Msg(kMsgHave, {i}));
    ASSERT_TRUE(Manager().GetConnected().empty());

    CPeerLink* second = Open(nat, 0x42, true);
    ASSERT_TRUE(second && second->GetPeer());
    EXPECT_TRUE(second->GetPeer()->IsConnected());
    second->Disconnect(0);
    // The one that parted waits its 500 s, coming in or going out.
    EXPECT_EQ(Open(nat, 0x41, true), nullptr);
    const auto& known = Manager().GetKnownAddresses();
    const auto parted = std::find_if(known.begin(), known.end(),
                                     [](const PeerAddress& a) { return a.peerId == MakeId(0x41); });
    ASSERT_NE(parted, known.end());
    EXPECT_TRUE(Manager().TryConnect(*parted));  // skipped
    EXPECT_EQ(Manager().GetConnectingCount(), 0);
    m_clock.Advance(501000);
    CPeerLink* back = Open(nat, 0x41, true);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->GetPeer()->IsConnected());
    ExpectBalanced("after");
}

// The seeding limit per address counts live sessions: two leeches at once
// from one address take two sessions only where the limit allows two; one
// on its way out takes none. A ban still keeps the whole address out.
TEST_F(PeerManagerTest, SessionsPerAddressCountLiveSessionsAndBansHoldTheAddress) {
    struct Case {
        const char* name;
        int32_t perIp;
        bool firstLeaving;
        bool secondServed;
    } cases[] = {
        {"two at once, two allowed", 2, false, true},
        {"two at once, the default one", 1, false, false},
        {"the first on its way out", 1, true, true},
    };
    m_task.status = IPeerTask::kStatusSeeding;
    for (const Case& c : cases) {
        m_manager.reset();
        m_settings.SetInt(Setting::SeedMaxSessionPerIP, c.perIp);
        CPeerLink* first = Open("127.0.9.9", 0x41, true);
        ASSERT_TRUE(first->GetPeer() && first->GetPeer()->IsConnected()) << c.name;
        if (c.firstLeaving) first->GetPeer()->RequestDisconnect();
        CPeerLink* second = Open("127.0.9.9", 0x42, true);
        ASSERT_NE(second, nullptr) << c.name;
        EXPECT_EQ(second->GetPeer() != nullptr, c.secondServed) << c.name;
    }
    m_manager.reset();
    m_settings.SetInt(Setting::SeedMaxSessionPerIP, 2);
    CPeerLink* banned = Open("127.0.9.9", 0x41, true);
    ASSERT_NE(banned->GetPeer(), nullptr);
    Manager().BlockAddress(banned->GetPeer()->GetAddress(), 300);
    EXPECT_TRUE(Manager().GetConnected().empty());
    EXPECT_EQ(Open("127.0.9.9", 0x42, true), nullptr);
    CPeerLink* other = Open("127.0.9.8", 0x43, true);
    EXPECT_TRUE(other && other->GetPeer());
}

// Retry times run on the monotonic clock: a wall clock stepped back an hour
// holds no one back longer.
TEST_F(PeerManagerTest, ARetryComesOnTheTickWhenTheWallClockStepsBack) {
    CPeerLink* l = Open("10.5.5.5", 0x61, true);
    ASSERT_NE(l->GetPeer(), nullptr);
    l->GetPeer()->SetRetryAfter(300);
    l->Disconnect(0);
    m_clock.SetNow(m_clock.Now() - 3600);
    m_clock.Advance(299000);
    EXPECT_EQ(Open("10.5.5.5", 0x62, true), nullptr);
    m_clock.Advance(1000);
    CPeerLink* again = Open("10.5.5.5", 0x62, true);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->GetPeer()->IsConnected());
}

// Above MAX, a new session pushes out the first eviction candidate, which is
// not taken back for 300 s (960 s when it took more than five times what it
// gave).
TEST_F(PeerManagerTest, FullTaskEvictsTheWeakestCandidate) {
    m_task.max = 2;
    m_task.kept = 1;
    CPeerLink* a = Open(Ip(1), 0x61, true);
    CPeerLink* b = Open(Ip(2), 0x62, true);
    ASSERT_EQ(Manager().GetConnectionCount(), 2);
    EXPECT_EQ(Open(Ip(3), 0x63, true)->GetPeer(), nullptr);  // refused at its handshake
    b->GetPeer()->SendMeter().Add(6000);
    b->GetPeer()->ReceiveMeter().Add(1000);
    Manager().evictionCandidates.push_back(b->GetPeer());
    CPeerLink* c = Open(Ip(4), 0x64, true);
    ASSERT_NE(c->GetPeer(), nullptr);
    EXPECT_TRUE(c->GetPeer()->IsConnected());
    EXPECT_EQ(Manager().GetConnectionCount(), 2);
    EXPECT_EQ(a->GetPeer()->GetState(), CPeer::kConnected);
    EXPECT_TRUE(Manager().evictionCandidates.empty());
    PeerAddress evicted;
    for (const PeerAddress& k : Manager().GetKnownAddresses())
        if (k.ip == MakePeerAddress("", Ip(2), 0).ip) evicted = k;
    EXPECT_EQ(evicted.retryTime, RetryClockNow() + 960);
    // Held back: refused when it comes again.
    EXPECT_EQ(Manager().AddIncomingPeer(MakePeerAddress("", Ip(2), 0)), nullptr);
}

// What a peer taught stays in its address: byte totals carried over to the
// next connection, a reconnect for peers that sent data, recent seeds.
TEST_F(PeerManagerTest, DisconnectKeepsWhatThePeerTaught) {
    CPeerLink* l = Open(Ip(1), 0x71, false);
    CPeer* p = l->GetPeer();
    MakeSeed(l);
    p->ReceiveMeter().Add(5000);
    p->SendMeter().Add(700);
    l->Disconnect(0);
    ASSERT_EQ(Manager().GetKnownAddresses().size(), 1u);
    const PeerAddress& k = Manager().GetKnownAddresses()[0];
    EXPECT_EQ(k.failures, 0);
    EXPECT_FALSE(k.inUse);
    EXPECT_EQ(k.down, 5000u);
    EXPECT_EQ(k.up, 700u);
    EXPECT_EQ(k.peerId, MakeId(0x71));
    ASSERT_EQ(Manager().GetReconnectQueue().size(), 1u);
    ASSERT_EQ(Manager().GetRecentSeeds().size(), 1u);

    CPeerLink* again = Open(Ip(1), 0x71, false);
    ASSERT_NE(again->GetPeer(), nullptr);
    EXPECT_EQ(again->GetPeer()->ReceiveMeter().GetTotal(), 5000u);
    EXPECT_EQ(again->GetPeer()->SendMeter().GetTotal(), 700u);
    // An incoming peer that later learnt its listening port still frees the
    // record it took.
    CPeerLink* in = Open(Ip(2), 0x72, true);
    EXPECT_TRUE(Manager().IsConnectedTo(MakePeerAddress(std::string(20, '\x72'), Ip(2), 9000)));
    EXPECT_EQ(in->GetPeer()->GetAddress().port, 9000);
    in->Disconnect(0);
    again->Disconnect(0);
    ExpectBalanced("after");

    // Seeds older than 600 s are forgotten at the minute upkeep.
    m_clock.Advance(601000);
    Manager().OnMinuteTick();
    EXPECT_TRUE(Manager().GetRecentSeeds().empty());
}

// Retry times: a held-back address is skipped by connects, refused for
// incoming connections, kept through compaction and left out of the list.
// The saved list holds connected peers with a port plus at most 101 known
// addresses, those without failures first.
TEST_F(PeerManagerTest, HeldBackAddressesAndTheSavedList) {
    std::vector<PeerAddress> learnt;
    for (int i = 0; i < 150; ++i) {
        PeerAddress a = MakePeerAddress("", Ip(i), 6881);
        if (i >= 100) a.failures = 1;
        learnt.push_back(a);
    }
    PeerAddress held = MakePeerAddress("", "10.5.5.5", 6881);
    held.retryTime = RetryClockNow() + 3600;
    held.failures = PeerAddress::kGivenUp;
    learnt.push_back(held);
    Manager().AddAddresses(learnt, false);
    EXPECT_EQ(Manager().GetKnownAddresses().size(), 151u);
    Manager().CompactAddresses();
    EXPECT_EQ(Manager().GetKnownAddresses().size(), 151u);
    EXPECT_TRUE(Manager().TryConnect(held));  // skipped
    EXPECT_EQ(Manager().GetConnectingCount(), 0);
    EXPECT_EQ(Manager().AddIncomingPeer(MakePeerAddress("", "10.5.5.5", 0)), nullptr);

    ASSERT_NE(Open("10.6.6.6", 0x81, false), nullptr);
    std::vector<std::string> urls;
    Manager().CollectPeerUrls(urls);
    ASSERT_EQ(urls.size(), 102u);
    EXPECT_EQ(urls[0].rfind("btp://10.6.6.6:6881/", 0), 0u);
    PeerAddress last;
    ASSERT_TRUE(last.ParseUrl(urls.back()));
    EXPECT_EQ(last.ip, MakePeerAddress("", Ip(100), 0).ip);  // the first with a failure
    for (const std::string& u : urls) EXPECT_EQ(u.find("10.5.5.5"), std::string::npos);

    CXmlDocument doc;
    ASSERT_TRUE(doc.LoadXml("<Varnowen><PeerList/></Varnowen>"));
    XmlNode list;
    ASSERT_TRUE(doc.SelectSingleNode("//Varnowen[0]/PeerList[0]", list));
    Manager().SavePeerList(doc, list);
    CPeerManager next(&m_storage, &m_task);
    next.LoadPeerList(doc);
    next.LoadPeerList(doc);  // once per manager
    EXPECT_EQ(next.GetKnownAddresses().size(), 102u);
    EXPECT_EQ(next.GetConnectingCount(), 0);  // tried by the minute upkeep, not now
}

// Outside input cannot grow the manager without end: learnt addresses stop
// at the cap, accepted links that stall in their handshake too.
TEST_F(PeerManagerTest, KnownAddressesAndHalfOpenHandshakesAreCapped) {
    std::vector<PeerAddress> flood;
    for (size_t i = 0; i < CPeerManager::kMaxKnownAddresses + 500; ++i) {
        flood.push_back(MakePeerAddress("", "10.200.0.1", uint16_t(1 + i)));
    }
    Manager().AddAddresses(flood, false);
    EXPECT_EQ(Manager().GetKnownAddresses().size(), CPeerManager::kMaxKnownAddresses);
    Manager().AddAddresses({MakePeerAddress("", "10.201.0.1", 1)}, false);
    EXPECT_EQ(Manager().GetKnownAddresses().size(), CPeerManager::kMaxKnownAddresses);

    int accepted = 0;
    for (int i = 0; i < CPeerManager::kMaxIncomingHalfOpen + 10; ++i) {
        if (Open(Ip(i), 0, true, false)) ++accepted;
    }
    EXPECT_EQ(accepted, CPeerManager::kMaxIncomingHalfOpen);
    // A handshake that completes makes room for the next one.
    Feed(m_links.front(), peertest::Handshake(m_task.hash, MakeId(0x90)));
    EXPECT_NE(Open(Ip(900), 0, true, false), nullptr);
}

// Connects go through the limits and fail at once without a transport;
// a peer behind a NAT that failed over TCP is asked over UDP instead.
TEST_F(PeerManagerTest, ConnectAttemptsCountFailures) {
    Manager().AddPeerUrls({"btp://10.7.7.7:6881/?udp_port=7000", "btp://10.7.7.8:0/"}, true);
    ASSERT_EQ(Manager().GetKnownAddresses().size(), 2u);
    EXPECT_TRUE(Manager().GetConnecting().empty());
    for (const PeerAddress& a : Manager().GetKnownAddresses()) EXPECT_EQ(a.failures, 1);

    m_task.traversal = true;
    m_clock.Advance(CPeerManager::kMinuteMs + 1);
    Manager().Tick();
    ASSERT_FALSE(m_task.udpRequests.empty());
    EXPECT_EQ(m_task.udpRequests[0].udpPort, 7000);
    EXPECT_GE(Manager().GetKnownAddresses()[0].failures, 2);
    EXPECT_EQ(Manager().GetKnownAddresses()[1].failures, 2);  // no port: a retry fails too
}

// No second link to a peer: an address:port with a live link or a
// connection under way is passed over, also an incoming peer's once its
// extension handshake told the port it listens on. Without a connection
// manager a dial fails at once and counts a failure on the address's record,
// which is how a dial shows here.
TEST_F(PeerManagerTest, NoSecondLinkToAPeer) {
    const struct {
        std::string ip;
        uint16_t port;
        bool dialled;
    } cases[] = {
        {Ip(1), 6881, false},  // connected to it
        {Ip(2), 7000, false},  // it connected to us, and listens there
        {Ip(2), 7001, true},   // another port of that host
        {Ip(3), 6881, true},   // nobody
    };
    // A tracker named them all before the links came.
    for (const auto& c : cases) Manager().AddAddresses({MakePeerAddress("", c.ip, c.port)}, false);
    CPeerLink* out = Open(Ip(1), 0x71, false);
    ReservedBytes extended = kReservedPlain;
    extended[kStandardExtensionByte] |= kStandardExtensionBit;
    CPeerLink* in = Open(Ip(2), 0x72, true, true, extended);
    Feed(in, peertest::Msg(kMsgStandardExtension, {}, std::string(1, '\0') + "d1:pi7000ee"));
    EXPECT_EQ(in->GetPeer()->GetAddress().port, 7000);
    ASSERT_EQ(Manager().GetConnected().size(), 2u);
    for (const auto& c : cases) {
        const PeerAddress address = MakePeerAddress("", c.ip, c.port);
        EXPECT_TRUE(Manager().TryConnect(address));
        const auto& known = Manager().GetKnownAddresses();
        EXPECT_EQ(std::any_of(known.begin(), known.end(),
                              [&](const PeerAddress& k) {
                                  return k.ip == address.ip && k.port == c.port && k.failures > 0;
                              }),
                  c.dialled)
            << c.ip << ":" << c.port;
    }
    EXPECT_TRUE(Manager().GetConnecting().empty());
    out->Disconnect(0);
    in->Disconnect(0);
}

// An incoming peer's record takes the listening port the peer tells in its
// extension handshake, and where that address was listed already the two
// records become one: one record per peer, none left at port 0, while the
// link lasts and after it.
TEST_F(PeerManagerTest, AnIncomingPeersRecordLearnsItsPortAndStaysOne) {
    const struct {
        const char* what;
        bool listedBefore;  // a tracker named the address and port before the link
        bool idAtAccept;
    } cases[] = {
        {"nothing listed", false, true},
        {"listed by a tracker", true, true},
        {"the id after the accept", false, false},
        {"listed, the id after the accept", true, false},
    };
    ReservedBytes extended = kReservedPlain;
    extended[kStandardExtensionByte] |= kStandardExtensionBit;
    int n = 0;
    for (const auto& c : cases) {
        const std::string ip = Ip(++n);
        const uint8_t idByte = uint8_t(0x70 + n);
        if (c.listedBefore) Manager().AddAddresses({MakePeerAddress("", ip, 7000)}, false);
        CPeerLink* in = Open(ip, idByte, true, true, extended, c.idAtAccept);
        ASSERT_NE(in, nullptr) << c.what;
        ASSERT_EQ(Manager().GetConnected().size(), 1u) << c.what;
        Feed(in, peertest::Msg(kMsgStandardExtension, {}, std::string(1, '\0') + "d1:pi7000ee"));
        EXPECT_EQ(in->GetPeer()->GetAddress().port, 7000) << c.what;
        auto records = [&] {
            std::vector<PeerAddress> same;
            for (const PeerAddress& k : Manager().GetKnownAddresses())
                if (k.ip == MakePeerAddress("", ip, 0).ip) same.push_back(k);
            return same;
        };
        std::vector<PeerAddress> known = records();
        ASSERT_EQ(known.size(), 1u) << c.what;
        EXPECT_EQ(known[0].port, 7000) << c.what;
        EXPECT_EQ(known[0].peerId, MakeId(idByte)) << c.what;
        EXPECT_TRUE(known[0].inUse) << c.what;
        ExpectBalanced(c.what);

        in->Disconnect(0);
        known = records();
        ASSERT_EQ(known.size(), 1u) << c.what << ", after the link";
        EXPECT_EQ(known[0].port, 7000) << c.what << ", after the link";
        EXPECT_FALSE(known[0].inUse) << c.what << ", after the link";
    }
    ExpectBalanced("after");
}

// Nor a link to ourselves: our listening port at our LAN address, at the
// external address a tracker reported, or at the proxy's address (where a
// tracker that sees us through the proxy lists us). The connection manager
// listens on loopback's held port and makes no links, so a dial fails at once
// and shows as a failure on the address's record.
TEST_F(PeerManagerTest, NoLinkToOurOwnListeningAddress) {
    struct NoLinks : INetEngineServices {
        CStreamLink* NewPeerLink() override { return nullptr; }
        bool HasTasks() override { return true; }
        int GetUploadSlotsKept() override { return 0; }
    } services;
    LoopEnv loop;
    CConnectionManager cm(&services);
    const unsigned port = BindOnReservedPort([&](unsigned p) {
        m_settings.SetInt(Setting::ListenPort, int(p));
        return cm.StartListening();
    });
    ASSERT_NE(port, 0u);
    CLocalAddress local;
    local.SetLocalIp(MakePeerAddress("", "127.0.0.2", 1).ip);
    local.SetReportedIp(MakePeerAddress("", "127.0.0.3", 1).ip);
    m_settings.SetInt(Setting::ProxyType, kProxySocks5);
    m_settings.SetString(Setting::ProxyServer, "127.0.0.4");
    const struct {
        const char* ip;
        unsigned port;
        bool dialled;
    } cases[] = {
        {"127.0.0.2", port, false},
        {"127.0.0.3", port, false},
        {"127.0.0.4", port, false},
        {"127.0.0.3", port + 1, true},  // another program there
        {"127.0.0.5", port, true},      // another host
    };
    for (const auto& c : cases) {
        const PeerAddress address = MakePeerAddress("", c.ip, uint16_t(c.port));
        Manager().AddAddresses({address}, false);
        EXPECT_TRUE(Manager().TryConnect(address));
        const auto& known = Manager().GetKnownAddresses();
        EXPECT_EQ(std::any_of(known.begin(), known.end(),
                              [&](const PeerAddress& k) {
                                  return k.ip == address.ip && k.port == c.port && k.failures > 0;
                              }),
                  c.dialled)
            << c.ip << ":" << c.port;
    }
    m_manager.reset();
}

// A new address goes, as one peer-exchange record, to the other peers that
// speak the extensions: never back to the peer it names, never to an
// ordinary client, and to nobody while the task keeps its peers to itself.
TEST_F(PeerManagerTest, NewAddressReachesTheOtherExtensionPeersOnly) {
    auto framed = [](const std::string& message) {
        return peertest::Be32(uint32_t(message.size())) + message;
    };
    auto recordsSent = [](CPeerLink* l) {
        std::vector<PeerRecord> all;
        for (const peertest::Parsed& m : peertest::ParseAll(peertest::CPeerHarness::TakeSent(l))) {
            if (m.id != kMsgExtPeers) continue;
            std::vector<PeerRecord> records;
            ParsePeers(reinterpret_cast<const uint8_t*>(m.tail.data()), m.tail.size(), records);
            all.insert(all.end(), records.begin(), records.end());
        }
        return all;
    };
    for (const bool exchange : {true, false}) {
        SCOPED_TRACE(exchange);
        m_manager.reset();
        m_task.peerExchange = exchange;
        CPeerLink* source = Open(Ip(1), 0x21, true, true, kReservedExtension);
        CPeerLink* other = Open(Ip(2), 0x22, false, true, kReservedExtension);
        CPeerLink* ordinary = Open(Ip(3), 0x23, false);
        for (CPeerLink* l : {source, other}) Feed(l, framed(MakeExtSupport(false)));
        for (CPeerLink* l : {source, other, ordinary}) peertest::CPeerHarness::TakeSent(l);
        ASSERT_EQ(Manager().GetConnectionCount(), 3);

        // The incoming peer names the port it listens on in its own record;
        // the manager announces its address.
        PeerAddress listening = source->GetPeer()->GetAddress();
        listening.port = 7000;
        Feed(source, framed(MakePeers({{MakeId(0x21), listening.ip, 7000}})));
        if (!exchange) Manager().BroadcastPeer(listening);
        const std::vector<PeerRecord> heard = recordsSent(other);
        if (exchange) {
            EXPECT_EQ(heard, (std::vector<PeerRecord>{{MakeId(0x21), listening.ip, 7000}}));
        } else {
            EXPECT_TRUE(heard.empty());
        }
        EXPECT_TRUE(recordsSent(source).empty());
        EXPECT_TRUE(peertest::CPeerHarness::TakeSent(ordinary).empty());
    }
}

// Two tasks' real peer managers, linked to each other in one process, each
// with a chat room: the room the task hands over is the manager's, and the
// minute upkeep keeps our presence announced while chat is on.
class PeerManagerChatTest : public ::testing::Test {
protected:
    struct Side {
        Side(const PeerId& id, const std::string& log, bool seed)
            : storage(std::string(16384, 'x'), 16384, seed), engine(id) {
            identity.peerId = id;
            EXPECT_TRUE(RsaGenerateKeyPair(identity.keys, 1024));
            manager = std::make_unique<CPeerManager>(&storage, &task);
            room = std::make_unique<CChatRoom>(*manager, &identity, log);
            task.room = room.get();
            engine.AddTask(manager.get());
        }
        ~Side() {
            manager.reset();  // its peers point at the links
            for (CPeerLink* l : links) delete l;
        }
        peertest::CMemoryPeerStorage storage;
        CFakeTask task;
        peertest::CTestPeerEngine engine;
        ChatIdentity identity;
        std::unique_ptr<CPeerManager> manager;
        std::unique_ptr<CChatRoom> room;
        std::vector<CPeerLink*> links;
    };

    PeerManagerChatTest() {
        platform::SetClock(&m_clock);
        g_settings = &m_settings;
        m_settings.SetInt(Setting::EnableChat, 1);
        m_settings.SetString(Setting::ChatNickName, "nick");
        // Two seeds would part at once: B still downloads.
        a = std::make_unique<Side>(MakeId(0x0A), m_dir / "a_chat.xml", true);
        b = std::make_unique<Side>(MakeId(0x0B), m_dir / "b_chat.xml", false);
    }
    ~PeerManagerChatTest() override {
        b.reset();
        a.reset();
        g_settings = nullptr;
        platform::SetClock(nullptr);
    }

    // A connects to B; everything either side writes goes across.
    void Connect() {
        SetPeerEngine(&a->engine);
        CPeer* peer = a->manager->AddIncomingPeer(
            MakePeerAddress(PeerIdToString(MakeId(0x0B)), "127.0.0.3", 6881));
        ASSERT_NE(peer, nullptr);
        m_linkA = peertest::NewSocketlessLink(a->links, false);
        peer->AttachLink(m_linkA);
        m_linkA->OnConnected();
        SetPeerEngine(&b->engine);
        m_linkB = peertest::NewSocketlessLink(b->links, true);
        m_linkB->OnConnected();
        Shuttle();
        // The peers authenticated each other and announced themselves.
        ASSERT_EQ(a->manager->GetConnectionCount(), 1);
        ASSERT_GE(a->room->GetPresenceIndex(), 0);
        ASSERT_GE(b->room->GetChannel().FindMember(MakeId(0x0A)), 0);
    }
    void Shuttle() {
        for (int round = 0; round < 50; ++round) {
            SetPeerEngine(&a->engine);
            if (CPeer* p = m_linkA->GetPeer()) p->SendChatMessages();
            const std::string fromA = peertest::CPeerHarness::TakeSent(m_linkA);
            SetPeerEngine(&b->engine);
            if (CPeer* p = m_linkB->GetPeer()) p->SendChatMessages();
            const std::string fromB = peertest::CPeerHarness::TakeSent(m_linkB);
            if (fromA.empty() && fromB.empty()) return;
            peertest::CPeerHarness::Feed(m_linkB, fromA);
            SetPeerEngine(&a->engine);
            peertest::CPeerHarness::Feed(m_linkA, fromB);
        }
    }
    // The minute upkeep of A's manager, after `seconds`.
    void UpkeepAfter(uint32_t seconds) {
        m_clock.Advance(seconds * 1000);
        SetPeerEngine(&a->engine);
        a->manager->Tick();
        Shuttle();
    }

    platform::CFakeClock m_clock;
    CSettings m_settings{nullptr};
    testsupport::CTempDir m_dir{"halvern-manager-chat"};
    std::unique_ptr<Side> a, b;
    CPeerLink* m_linkA = nullptr;
    CPeerLink* m_linkB = nullptr;
};

TEST_F(PeerManagerChatTest, UpkeepKeepsOurPresenceAnnounced) {
    EXPECT_EQ(a->manager->GetChatRoom(), a->room.get());
    ASSERT_NO_FATAL_FAILURE(Connect());
    CChatChannel& roomA = a->room->GetChannel();
    CChatChannel& roomB = b->room->GetChannel();

    // Within the interval the upkeep posts nothing; past it, a new "login"
    // reaches B, which marks A as seen now.
    const int64_t first = a->room->GetPresenceIndex();
    UpkeepAfter(61);
    EXPECT_EQ(a->room->GetPresenceIndex(), first);
    UpkeepAfter(CChatRoom::kPresenceIntervalSeconds);
    EXPECT_GT(a->room->GetPresenceIndex(), first);
    const ChatMember& seen = roomB.GetMembers()[size_t(roomB.FindMember(MakeId(0x0A)))];
    EXPECT_EQ(seen.lastSeen, uint32_t(platform::MonotonicSeconds()));

    // With chat turned off the upkeep leaves the room alone.
    m_settings.SetInt(Setting::EnableChat, 0);
    const uint32_t messages = roomA.GetMessageCount();
    UpkeepAfter(CChatRoom::kPresenceIntervalSeconds + 61);
    EXPECT_EQ(roomA.GetMessageCount(), messages);
}

// The log of earlier runs comes into the room with the first chat message;
// a room that never read it leaves the file as it is instead of wiping it.
TEST_F(PeerManagerChatTest, OnlyARoomThatReadTheLogWritesIt) {
    const std::string path = m_dir / "a_chat.xml";
    const std::string earlier =
        "<?xml version='1.0' ?>\n<VarnowenLog Author=\"Pelladyn\" Version=\"0.1\">"
        "<Message nick=\"bob\" from=\"" +
        std::string(40, 'b') + "\" time=\"1699990000\">earlier words</Message></VarnowenLog>";
    ASSERT_TRUE(WriteStringToFile(path, earlier));
    EXPECT_TRUE(a->room->SaveLog());
    std::string text;
    ASSERT_TRUE(ReadFileToString(path, text));
    EXPECT_EQ(text, earlier);

    ASSERT_NO_FATAL_FAILURE(Connect());
    SetPeerEngine(&a->engine);
    a->room->AnnounceChatLogout();
    Shuttle();
    EXPECT_EQ(b->room->GetChannel().FindMember(MakeId(0x0A)), -1);
    EXPECT_TRUE(a->room->SaveLog());
    ASSERT_TRUE(ReadFileToString(path, text));
    EXPECT_NE(text, earlier);  // written anew, the earlier line kept
    EXPECT_NE(text.find("<VarnowenLog"), std::string::npos);
    EXPECT_NE(text.find("earlier words"), std::string::npos);
}

// The user's text goes from one room to the other; without a connected
// peer, or to someone not in the room, it is refused and leaves nothing.
TEST_F(PeerManagerChatTest, SentTextReachesTheOtherRoomOrLeavesNothing) {
    CChatChannel& roomA = a->room->GetChannel();
    CChatChannel& roomB = b->room->GetChannel();
    SetPeerEngine(&a->engine);
    uint32_t before = roomA.GetMessageCount();
    EXPECT_FALSE(a->room->SendText("nobody here", nullptr));
    EXPECT_EQ(roomA.GetMessageCount(), before);

    ASSERT_NO_FATAL_FAILURE(Connect());
    SetPeerEngine(&a->engine);
    ASSERT_TRUE(a->room->SendText("hello b", nullptr));
    Shuttle();
    bool seen = false;
    for (uint32_t i = roomB.GetFirstMessageIndex(); i < roomB.GetMessageCount(); ++i)
        if (roomB.DecodeMessage(i).text == "hello b") seen = true;
    EXPECT_TRUE(seen);

    SetPeerEngine(&a->engine);
    before = roomA.GetMessageCount();
    const PeerId stranger = MakeId(0x0C);
    EXPECT_FALSE(a->room->SendText("psst", &stranger));
    EXPECT_EQ(roomA.GetMessageCount(), before);
    SetPeerEngine(&b->engine);
    const PeerId idA = MakeId(0x0A);
    ASSERT_TRUE(b->room->SendText("just you", &idA));
    Shuttle();
    const ChatLine last = roomA.DecodeMessage(roomA.GetMessageCount() - 1);
    EXPECT_TRUE(last.privateToMe);
    EXPECT_EQ(last.text, "just you");

    // Clearing keeps the members; indices go on and presence is announced anew.
    SetPeerEngine(&b->engine);
    const uint32_t next = roomB.GetMessageCount();
    const size_t members = roomB.GetMembers().size();
    b->room->ClearMessages();
    EXPECT_EQ(roomB.GetMembers().size(), members);
    EXPECT_GE(roomB.GetFirstMessageIndex(), next);
    EXPECT_GE(b->room->GetPresenceIndex(), int64_t(next));
    EXPECT_EQ(roomB.GetMessage(next - 1), nullptr);
}

}  // namespace
