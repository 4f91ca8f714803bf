// The choking pass over a table of fake peers: who is unchoked, within the
// slot limits, and that every change of the choke flag reaches the wire; and
// the unchoke of a newly interested peer between passes.
#include "peer/choke_round.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/random.h"
#include "tests/storage/test_settings.h"

namespace {

constexpr uint32_t kNow = 10'000'000;  // engine tick, ms
constexpr int64_t kTime = 1'000'000;   // time() seconds

struct FakeTask : IChokeTask {
    int32_t priority = 5;
    bool complete = false, chatRoom = false, running = true;
    int64_t startTime = kTime - 1000;
    int32_t keptConnections = 0;
    int64_t uploadRateKept = 0, uploadRate = 0;
    int32_t unchoked = 0, unchokedAtLastPass = 0, snubbed = 0, seeds = 0, connections = 0;
    std::vector<IChokePeer*> eviction;

    int32_t GetPriority() const override { return priority; }
    void SetPriority(int32_t p) override { priority = p; }
    bool IsComplete() const override { return complete; }
    bool IsChatRoom() const override { return chatRoom; }
    bool IsRunning() const override { return running; }
    int64_t GetStartTime() const override { return startTime; }
    int32_t GetKeptConnections() const override { return keptConnections; }
    int64_t GetUploadRateKept() const override { return uploadRateKept; }
    int64_t GetUploadRate() override { return uploadRate; }
    int32_t GetUnchokedCount() const override { return unchoked; }
    void AddUnchokedCount(int32_t d) override { unchoked += d; }
    int32_t GetUnchokedAtLastPass() const override { return unchokedAtLastPass; }
    void SetUnchokedAtLastPass(int32_t c) override { unchokedAtLastPass = c; }
    int32_t GetSnubbedCount() const override { return snubbed; }
    void AddSnubbedCount(int32_t d) override { snubbed += d; }
    int32_t GetSeedCount() const override { return seeds; }
    int32_t GetConnectionCount() const override { return connections; }
    void ClearEvictionCandidates() override { eviction.clear(); }
    void AddEvictionCandidate(IChokePeer* p) override { eviction.push_back(p); }
    int32_t GetEvictionCandidateCount() const override {
        return static_cast<int32_t>(eviction.size());
    }
};

// One row of a peer table.
struct Row {
    bool seed = false, peerInterested = true, amInterested = true;
    int64_t sendRate = 0, receiveRate = 0;
    uint64_t sendTotal = 0, receiveTotal = 0;
    uint32_t connectedAgoS = 3600;  // 0: not set
    bool queued = true;
    int32_t state = 2;
    bool keptUnsent = false;  // its unsent data stayed unsent through the last pass
    uint32_t lastUploadAgoMs = 3'600'000;
};

struct FakePeer : IChokePeer {
    FakeTask* task;
    Row row;
    bool amChoking = true;
    int32_t uploadCap = -1, rank = -1;
    bool disconnect = false, grant = false;
    uint32_t retryAfter = 0;
    std::vector<bool> wire;  // every CHOKE (true) / UNCHOKE (false) sent

    FakePeer(FakeTask* t, const Row& r) : task(t), row(r) {}
    IChokeTask* GetTask() override { return task; }
    int32_t GetState() const override { return row.state; }
    void SetSnubbed() override { row.state = 3; }
    uint32_t GetConnectedSince() const override {
        return row.connectedAgoS ? kNow - row.connectedAgoS * 1000 : 0;
    }
    bool IsSeed() const override { return row.seed; }
    bool IsPeerInterested() const override { return row.peerInterested; }
    bool IsAmInterested() const override { return row.amInterested; }
    bool IsAmChoking() const override { return amChoking; }
    void SetAmChoking(bool c) override { amChoking = c; }
    bool HasExplicitCancel() const override { return false; }
    bool IsAuthPassed() const override { return false; }
    int64_t GetSendRate() override { return row.sendRate; }
    int64_t GetReceiveRate() override { return row.receiveRate; }
    uint64_t GetSendTotal() const override { return row.sendTotal; }
    uint64_t GetReceiveTotal() const override { return row.receiveTotal; }
    int32_t GetReportedUploadRate() const override { return 0; }
    int32_t GetReportedShareRatio() const override { return 0; }
    bool HasQueuedRequests() const override { return row.queued; }
    uint32_t GetLastUploadTick() const override { return kNow - row.lastUploadAgoMs; }
    bool KeptUnsentDataThroughPass() override { return row.keptUnsent; }
    void SetUploadCap(int32_t c) override { uploadCap = c; }
    void UpdateUploadCap() override { uploadCap = 7; }
    void UpdatePipelineSize() override {}
    void RequestDisconnect() override { disconnect = true; }
    void SetPartedRetryAfter(uint32_t s) override { retryAfter = s; }
    void SendConnGrant() override { grant = true; }
    void SetScheduleRank(int32_t r) override { rank = r; }
    void SendChokeState(bool c) override { wire.push_back(c); }
};

struct FakeLimits : ISlotLimits {
    int32_t kept = 4, max = 6, peersKept = 20;
    int32_t GetUploadSlotsKept() const override { return kept; }
    int32_t GetUploadSlotsMax() const override { return max; }
    int32_t GetConnectedPeersKept() const override { return peersKept; }
    int32_t GetConnectedPeersMax() const override { return 2 * peersKept; }
};

class ChokeRoundTest : public ::testing::Test, public IChokeWorld {
protected:
    void SetUp() override { platform::SeedRand(11); }

    FakeTask* AddTask() {
        tasks.push_back(std::make_unique<FakeTask>());
        return tasks.back().get();
    }
    FakePeer* AddPeer(FakeTask* t, const Row& r) {
        peers.push_back(std::make_unique<FakePeer>(t, r));
        ++t->connections;
        if (r.seed) ++t->seeds;
        return peers.back().get();
    }
    void AddPeers(FakeTask* t, const std::vector<Row>& rows) {
        for (const Row& r : rows) AddPeer(t, r);
    }
    // Runs a pass and checks what holds after every pass: the wire matches
    // the flag for every peer whose flag changed, and the managers' counts.
    void Run() {
        std::vector<bool> before;
        std::vector<size_t> sent;
        for (auto& p : peers) {
            before.push_back(p->amChoking);
            sent.push_back(p->wire.size());
        }
        RunChokeRound(*this);
        for (size_t i = 0; i < peers.size(); ++i) {
            FakePeer& p = *peers[i];
            if (p.amChoking != before[i]) {
                ASSERT_EQ(p.wire.size(), sent[i] + 1) << "peer " << i;
                EXPECT_EQ(p.wire.back(), p.amChoking) << "peer " << i;
            } else {
                EXPECT_EQ(p.wire.size(), sent[i]) << "peer " << i;
            }
        }
        for (auto& t : tasks) {
            int32_t n = 0;
            for (auto& p : peers) n += p->task == t.get() && !p->amChoking;
            EXPECT_EQ(t->unchoked, n);
        }
    }
    int Unchoked(int32_t cap) const {
        int n = 0;
        for (auto& p : peers) n += !p->amChoking && p->uploadCap == cap;
        return n;
    }

    std::vector<IChokeTask*> GetTasks() override {
        std::vector<IChokeTask*> v;
        for (auto& t : tasks) v.push_back(t.get());
        return v;
    }
    std::vector<IChokePeer*> GetPeers() override {
        std::vector<IChokePeer*> v;
        for (auto& p : peers) v.push_back(p.get());
        return v;
    }
    const ISlotLimits& UpdateSlotLimits() override { return limits; }
    int64_t GetUploadRate() override { return uploadRate; }
    int64_t GetRecentUploadPeak() override { return peak; }
    bool IsUploadPeakSettled() override { return peakSettled; }
    uint32_t GetTick() override { return kNow; }
    int64_t GetTime() override { return kTime; }

    storagetest::CTestSettings settings;
    FakeLimits limits;
    int64_t uploadRate = 0, peak = 0;
    bool peakSettled = false;
    std::vector<std::unique_ptr<FakeTask>> tasks;
    std::vector<std::unique_ptr<FakePeer>> peers;
};

// A mutual candidate that has taken more from us than it gave.
Row Mutual(int64_t receiveRate, uint64_t received = 0, uint64_t sent = 1) {
    Row r;
    r.receiveRate = receiveRate;
    r.receiveTotal = received;
    r.sendTotal = sent;
    return r;
}

TEST_F(ChokeRoundTest, SlotsFirstByRateThenUpToTheMaximum) {
    // Spare capacity and newcomers are kept out: a limit already used up.
    settings.Set(Setting::GlobalMaxUploadRate, 10000);
    uploadRate = 10000;
    FakeTask* t = AddTask();
    for (int i = 0; i < 8; ++i) AddPeer(t, Mutual(1000 * (i + 1)));
    Run();
    // Four by rate, two more at random (their cap from UpdateUploadCap).
    EXPECT_EQ(Unchoked(0), 4);
    EXPECT_EQ(Unchoked(7), 2);
    // The four best by receive rate always get their slot.
    for (int i = 4; i < 8; ++i) EXPECT_FALSE(peers[i]->amChoking) << i;
    // The mutual list's best is served first.
    EXPECT_EQ(peers[7]->rank, 0);
    EXPECT_EQ(peers[0]->rank, 7);

    // A second pass keeps within the limits and sends only what changed.
    Run();
    EXPECT_EQ(Unchoked(0) + Unchoked(7), 6);
}

TEST_F(ChokeRoundTest, OnlyPeersUsingTheirSlotCount) {
    settings.Set(Setting::GlobalMaxUploadRate, 10000);
    uploadRate = 10000;
    FakeTask* t = AddTask();
    // Interested peers without queued requests or recent uploads do not
    // use up a slot, so every one of them is unchoked.
    for (int i = 0; i < 8; ++i) {
        Row r = Mutual(1000 * (i + 1));
        r.queued = false;
        AddPeer(t, r);
    }
    Run();
    EXPECT_EQ(Unchoked(0), 8);
}

TEST_F(ChokeRoundTest, BalanceStepStopsAtTheFirstPeerThatTookMore) {
    settings.Set(Setting::GlobalMaxUploadRate, 10000);
    uploadRate = 10000;
    limits.kept = 1;
    limits.max = 3;
    FakeTask* t = AddTask();
    FakePeer* best = AddPeer(t, Mutual(9000));
    // Best balance first: it gave more, so it is unchoked by balance; the
    // next took more, and the step ends there, leaving random picks.
    FakePeer* giver = AddPeer(t, Mutual(10, 5000, 1000));
    AddPeer(t, Mutual(20, 1000, 2000));
    AddPeer(t, Mutual(30, 1000, 3000));
    Run();
    EXPECT_FALSE(best->amChoking);
    EXPECT_FALSE(giver->amChoking);
    EXPECT_EQ(giver->uploadCap, 0);
    // The third slot went at random (its cap from UpdateUploadCap).
    EXPECT_EQ(Unchoked(7), 1);
}

TEST_F(ChokeRoundTest, SpareCapacityUpToTheLimitLessItsMargin) {
    struct Case {
        int32_t globalMax;
        int64_t rate, peak;
        bool settled;
        uint64_t weakestReceived;  // of the weakest by balance; sent is 1000
        int expected;              // unchoked with the 1024 B/s cap
    } cases[] = {
        {0, 500000, 0, false, 2000, 4},    // no limit, all gave more
        {0, 500000, 0, false, 1000, 0},    // the weakest did not: none
        {10000, 6928, 0, false, 2000, 4},  // exactly 3072 below the limit
        {10000, 6929, 0, false, 2000, 0},  // one byte closer
        {0, 6928, 10000, true, 2000, 4},   // a settled peak is the limit
        {0, 6929, 10000, true, 2000, 0},
        {0, 6929, 10000, false, 2000, 4},  // an unsettled peak is none
    };
    for (const Case& c : cases) {
        peers.clear();
        tasks.clear();
        settings.Set(Setting::GlobalMaxUploadRate, c.globalMax);
        uploadRate = c.rate;
        peak = c.peak;
        peakSettled = c.settled;
        limits.kept = 0;
        limits.max = 0;
        FakeTask* t = AddTask();
        AddPeer(t, Mutual(10, c.weakestReceived, 1000));
        for (int i = 0; i < 3; ++i) AddPeer(t, Mutual(10, 5000 + i, 1000));
        Run();
        EXPECT_EQ(Unchoked(1024), c.expected) << c.globalMax << " " << c.rate;
    }
}

TEST_F(ChokeRoundTest, NewcomersGetHalfTheGlobalLimitAndARankAfterTheKeptSlots) {
    settings.Set(Setting::GlobalMaxUploadRate, 10001);
    uploadRate = 10001;
    limits.kept = 1;
    limits.max = 1;
    FakeTask* t = AddTask();
    AddPeer(t, Mutual(9000));
    Row fresh = Mutual(10);
    fresh.connectedAgoS = 59;
    FakePeer* newcomer = AddPeer(t, fresh);
    Row unset = Mutual(10);
    unset.connectedAgoS = 0;
    FakePeer* noStart = AddPeer(t, unset);
    Row old = Mutual(10);
    old.connectedAgoS = 60;
    FakePeer* settled = AddPeer(t, old);
    Run();
    EXPECT_EQ(newcomer->uploadCap, 5000);
    EXPECT_EQ(newcomer->rank, 1);  // SM when SM is not above SK
    EXPECT_FALSE(noStart->amChoking);
    EXPECT_TRUE(settled->amChoking);
}

TEST_F(ChokeRoundTest, SnubbingAndPeersOfNoUse) {
    struct Case {
        Row row;
        bool taskComplete;
        int32_t state;
        bool disconnect;
        uint32_t retry;
    } cases[] = {
        {[] {
             Row r;
             r.connectedAgoS = 121;
             return r;
         }(),
         false, 3, false, 0},
        {[] {
             Row r;
             r.connectedAgoS = 120;
             return r;
         }(),
         false, 2, false, 0},
        {[] {
             Row r;
             r.connectedAgoS = 0;
             return r;
         }(),
         false, 2, false, 0},
        {[] {
             Row r;
             r.seed = true;
             r.connectedAgoS = 300;
             return r;
         }(),
         false, 2, false, 0},
        {[] {
             Row r;
             r.seed = true;
             r.connectedAgoS = 301;
             return r;
         }(),
         false, 3, false, 0},
        // Two seeds meet: they part and we do not call again for 500 s.
        {[] {
             Row r;
             r.seed = true;
             r.connectedAgoS = 10;
             return r;
         }(),
         true, 2, true, 500},
        // We need nothing and it wants nothing: a snubbed one is dropped.
        {[] {
             Row r;
             r.peerInterested = false;
             return r;
         }(),
         true, 3, true, 0},
        {[] {
             Row r;
             r.peerInterested = false;
             r.connectedAgoS = 10;
             return r;
         }(),
         true, 2, false, 0},
    };
    for (const Case& c : cases) {
        peers.clear();
        tasks.clear();
        FakeTask* t = AddTask();
        t->complete = c.taskComplete;
        FakePeer* p = AddPeer(t, c.row);
        Run();
        EXPECT_EQ(p->row.state, c.state) << &c - cases;
        EXPECT_EQ(t->snubbed, c.state == 3 ? 1 : 0) << &c - cases;
        EXPECT_EQ(p->disconnect, c.disconnect) << &c - cases;
        EXPECT_EQ(p->retryAfter, c.retry) << &c - cases;
    }
}

TEST_F(ChokeRoundTest, SeedingOnlyEachTaskUnchokesItsKeptCountPlusOne) {
    struct Case {
        int32_t peersKept;
        int expected;
    } cases[] = {{3, 5}, {4, 5}, {6, 7}};
    for (const Case& c : cases) {
        peers.clear();
        tasks.clear();
        limits.peersKept = c.peersKept;
        for (int task = 0; task < 2; ++task) {
            FakeTask* t = AddTask();
            t->complete = true;
            t->priority = 9;
            for (int i = 0; i < 10; ++i) {
                Row r;
                r.receiveTotal = static_cast<uint64_t>(i);
                AddPeer(t, r);
            }
        }
        Run();
        for (auto& t : tasks) EXPECT_EQ(t->unchoked, c.expected) << c.peersKept;
    }
}

TEST_F(ChokeRoundTest, ChangedPeersGetTheirMessageOverManyPasses) {
    // Mixed tasks and peers whose rates shift between passes.
    settings.Set(Setting::GlobalMaxUploadRate, 20000);
    FakeTask* leech = AddTask();
    FakeTask* seed = AddTask();
    seed->complete = true;
    for (int i = 0; i < 12; ++i) AddPeer(leech, Mutual(100 * i, 1000 * (i % 3), 1500));
    for (int i = 0; i < 6; ++i) AddPeer(seed, Row{});
    for (int pass = 0; pass < 20; ++pass) {
        uploadRate = 15000 + 1000 * (pass % 4);
        for (auto& p : peers) p->row.receiveRate = platform::RandBelow(10000);
        Run();
        int32_t slotsUsed = 0;
        for (auto& p : peers) slotsUsed += !p->amChoking && p->uploadCap != 1024;
        // Every peer is long connected (no newcomers), interested and
        // requesting, and no task has a kept rate: at most SM unchoked.
        EXPECT_LE(slotsUsed, limits.max) << pass;
    }
}

TEST_F(ChokeRoundTest, PeersThatTakeNoDataAreNotUnchokedAheadOfOneThatDoes) {
    // 40 peers we unchoked and filled once (a high send rate), interested,
    // that read nothing; one real peer, choked so far, that we never served.
    struct Case {
        const char* what;
        bool seeding;
        bool keptUnsent;      // of the 40
        bool queued;          // of the 40
        uint32_t lastUpload;  // ms ago, of the 40
        bool realUnchoked;    // the real one after the next pass
    };
    const Case cases[] = {
        {"seeding, kept unsent data", true, true, true, 3'600'000, true},
        {"seeding, asked for nothing", true, false, false, 3'600'000, true},
        {"downloading, kept unsent data", false, true, true, 3'600'000, true},
        {"downloading, asked for nothing", false, false, false, 3'600'000, true},
        // Served within the pass: they take data, and their rate wins.
        {"seeding, served a second ago", true, false, false, 1000, false},
    };
    settings.Set(Setting::GlobalMaxUploadRate, 10000);
    uploadRate = 10000;
    limits.peersKept = 4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peers.clear();
        tasks.clear();
        FakeTask* t = AddTask();
        t->complete = c.seeding;
        for (int i = 0; i < 40; ++i) {
            Row r;
            r.sendRate = 50000 + i;
            r.sendTotal = 1 << 20;
            r.receiveRate = c.seeding ? 0 : 9000;
            r.keptUnsent = c.keptUnsent;
            r.queued = c.queued;
            r.lastUploadAgoMs = c.lastUpload;
            FakePeer* p = AddPeer(t, r);
            p->amChoking = false;
            ++t->unchoked;
        }
        Row real;
        real.queued = false;  // choked: it cannot ask yet
        real.receiveRate = c.seeding ? 0 : 100;
        FakePeer* leech = AddPeer(t, real);
        Run();
        EXPECT_EQ(!leech->amChoking, c.realUnchoked);
    }
}

TEST_F(ChokeRoundTest, ChatRoomsAreLeftOut) {
    FakeTask* room = AddTask();
    room->chatRoom = true;
    FakePeer* p = AddPeer(room, Mutual(5000));
    p->amChoking = false;
    room->unchoked = 1;
    Run();
    EXPECT_FALSE(p->amChoking);
    EXPECT_EQ(p->rank, -1);
    EXPECT_TRUE(p->wire.empty());
}

TEST_F(ChokeRoundTest, HugeTotalsKeepTheBalanceOrder) {
    settings.Set(Setting::GlobalMaxUploadRate, 10000);
    uploadRate = 10000;
    limits.kept = 0;
    limits.max = 1;
    FakeTask* t = AddTask();
    // Balances of +UINT64_MAX and +1: a wrapping difference would rank the
    // first below the second.
    FakePeer* big = AddPeer(t, Mutual(10, UINT64_MAX, 0));
    AddPeer(t, Mutual(10, 2, 1));
    Run();
    EXPECT_FALSE(big->amChoking);
    EXPECT_EQ(big->uploadCap, 0);
}

TEST_F(ChokeRoundTest, EvictionCandidatesAreTheWeakestSnubbedBeyondTheKeptCount) {
    settings.Set(Setting::GlobalMaxUploadRate, 10000);
    uploadRate = 10000;
    limits.kept = 0;
    limits.max = 0;
    FakeTask* t = AddTask();
    t->keptConnections = 2;
    std::vector<FakePeer*> snubbed;
    for (int i = 0; i < 5; ++i) {
        Row r = Mutual(100 * (i + 1));
        r.connectedAgoS = 200;  // becomes snubbed this pass
        snubbed.push_back(AddPeer(t, r));
    }
    Run();
    ASSERT_EQ(t->snubbed, 5);
    ASSERT_EQ(t->eviction.size(), 3u);
    EXPECT_EQ(t->eviction[0], snubbed[0]);
    EXPECT_EQ(t->eviction[1], snubbed[1]);
    EXPECT_EQ(t->eviction[2], snubbed[2]);
}

TEST_F(ChokeRoundTest, TasksBelowTheirKeptRateUnchokeAFewMore) {
    struct Case {
        int64_t taskRate;
        int peers;
        int expectedUnchoked;
        int32_t expectedPriority;
    } cases[] = {
        {5000, 5, 3, 5},   // one by rate, then two more: last pass + 2
        {5000, 4, 3, 4},   // nearly every connection unchoked: ranks higher
        {10000, 5, 3, 5},  // at the kept rate still counts as below
        {10001, 5, 1, 5},  // above it: nothing more
    };
    for (const Case& c : cases) {
        peers.clear();
        tasks.clear();
        settings.Set(Setting::GlobalMaxUploadRate, 10000);
        uploadRate = 10000;
        limits.kept = 1;
        limits.max = 1;
        FakeTask* t = AddTask();
        t->uploadRateKept = 10000;
        t->uploadRate = c.taskRate;
        for (int i = 0; i < c.peers; ++i) AddPeer(t, Mutual(100 * (i + 1)));
        Run();
        EXPECT_EQ(t->unchoked, c.expectedUnchoked) << c.taskRate << " " << c.peers;
        EXPECT_EQ(t->priority, c.expectedPriority) << c.taskRate << " " << c.peers;
    }
}

TEST_F(ChokeRoundTest, SeedingTaskBelowItsKeptRateGrantsSnubbedPeers) {
    struct Case {
        int64_t startedAgo;
        int64_t taskRate;
        bool grant;
    } cases[] = {{181, 0, true}, {180, 0, false}, {181, 10001, false}};
    for (const Case& c : cases) {
        peers.clear();
        tasks.clear();
        limits.peersKept = 4;
        FakeTask* t = AddTask();
        t->complete = true;
        t->uploadRateKept = 10000;
        t->uploadRate = c.taskRate;
        t->startTime = kTime - c.startedAgo;
        for (int i = 0; i < 8; ++i) {
            Row r;
            r.connectedAgoS = 200;  // snubbed in the first pass
            AddPeer(t, r);
        }
        Run();  // the first pass raises the unchoked count: no grant yet
        for (auto& p : peers) EXPECT_FALSE(p->grant);
        Run();
        int granted = 0;
        for (auto& p : peers) granted += p->grant;
        EXPECT_EQ(granted, c.grant ? 8 : 0) << c.startedAgo << " " << c.taskRate;
    }
}

TEST_F(ChokeRoundTest, NewlyInterestedPeerTakesAFreeSlotOfTheLastPass) {
    // The last pass: 3 slots in all, 2 per task, 4 mutual and 3 upload-only
    // peers ranked.
    const ChokePassLimits last{3, 2, 4, 3};
    struct Case {
        const char* what;
        bool complete, seed, amInterested, chatRoom, running, alreadyUnchoked;
        int32_t total, inTask;
        bool unchoked;
        int32_t cap, rank;
    } cases[] = {
        {"seeding task, free slot", true, false, true, false, true, false, 0, 0, true, 0, 7},
        {"mutual peer: a random slot's cap", false, false, true, false, true, false, 2, 1, true, 7,
         4},
        {"downloading, we want nothing of it", false, false, false, false, true, false, 0, 0, true,
         0, 7},
        {"every slot taken", true, false, true, false, true, false, 3, 0, false, -1, -1},
        {"its task's slots taken", true, false, true, false, true, false, 2, 2, false, -1, -1},
        {"a seed", false, true, true, false, true, false, 0, 0, false, -1, -1},
        {"a chat room", false, false, true, true, true, false, 0, 0, false, -1, -1},
        {"task not running", true, false, true, false, false, false, 0, 0, false, -1, -1},
        {"unchoked already", true, false, true, false, true, true, 1, 1, false, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peers.clear();
        tasks.clear();
        FakeTask* t = AddTask();
        t->complete = c.complete;
        t->chatRoom = c.chatRoom;
        t->running = c.running;
        t->unchoked = c.inTask;
        Row r;
        r.seed = c.seed;
        r.amInterested = c.amInterested;
        FakePeer* p = AddPeer(t, r);
        p->amChoking = !c.alreadyUnchoked;
        EXPECT_EQ(UnchokeNewlyInterested(*p, last, c.total), c.unchoked);
        EXPECT_EQ(!p->amChoking, c.unchoked || c.alreadyUnchoked);
        EXPECT_EQ(t->unchoked, c.inTask + (c.unchoked ? 1 : 0));
        EXPECT_EQ(p->uploadCap, c.cap);
        EXPECT_EQ(p->rank, c.rank);
        EXPECT_EQ(p->wire, c.unchoked ? std::vector<bool>{false} : std::vector<bool>{});
    }
}

TEST_F(ChokeRoundTest, APassLeavesItsSlotsAndRanksForTheUnchokesUntilTheNext) {
    limits.max = 5;
    limits.peersKept = 6;
    FakeTask* leech = AddTask();
    FakeTask* seed = AddTask();
    seed->complete = true;
    for (int i = 0; i < 2; ++i) AddPeer(leech, Mutual(100 * (i + 1)));
    for (int i = 0; i < 3; ++i) AddPeer(seed, Row{});
    Row notInterested;
    notInterested.peerInterested = false;
    AddPeer(leech, notInterested);  // ranked by neither list
    ChokePassLimits last = RunChokeRound(*this);
    EXPECT_EQ(last.uploadSlotsMax, 5);
    EXPECT_EQ(last.taskSlotsMax, 7);  // the seeding-only bound, kept count plus one
    EXPECT_EQ(last.mutualRanks, 2);
    EXPECT_EQ(last.uploadOnlyRanks, 3);
    limits.peersKept = 2;
    EXPECT_EQ(MakeChokePassLimits(limits).taskSlotsMax, 5);  // never below 4 + 1
}

}  // namespace
