// Block selection: which piece and block a peer is asked for, releases of
// withdrawn requests and the check of requests peers send us.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/random.h"
#include "tests/support/bucket_checker.h"
#include "tests/support/picker_fixture.h"

namespace {

using picker_fixture::Bits;
using picker_fixture::BucketsAreSound;
using picker_fixture::MakeStore;
using Request = BlockRequest;

// Drives a piece picker through a store built from a layout string, first with small hand-made
// cases and then with a randomized model. A pick takes a peer's bit field and the piece that peer
// was last on, fills in a request and marks the block requested in the store; a release undoes
// that mark. The hand-made tests check one rule after another on states small enough to count by
// hand. The model keeps its own list of peers and requests, works out from the store's state which
// pieces a pick may return, and only then calls the picker. After each random step it compares the
// store with its own records.
constexpr int32_t kBlock = 16384;

class PiecePickerTest : public ::testing::Test {
protected:
    // The generator starts from the same seed in each test, so ties broken at random come out the
    // same on every run.
    void SetUp() override { platform::SeedRand(3); }

    // Marks every block of a piece as arrived and the piece as verified.
    static void Complete(CPieceStore& store, int32_t piece) {
        // Skips the block by block delivery: the map goes first and the status follows, the same
        // order Deliver uses in the model below.
        store.DropBlockMap(piece);
        store.SetPieceStatus(piece, piece_state::kHave);
    }

    // The stores keep working with this owner through its address. As a fixture member it outlives
    // the stores, which are locals of the test bodies.
    picker_fixture::CFakeStorageOwner m_owner;
};

// The peer holds piece 0, already had, and piece 2, not wanted; the one missing piece, 1, is not
// among its pieces. A refused pick leaves the piece at -1.
TEST_F(PiecePickerTest, NothingForAPeerWithoutWantedPieces) {
    auto store = MakeStore(&m_owner, "Nn-", 2 * kBlock);
    const CBitField peer = Bits("101");
    store->GetPicker().AddPeerBitField(peer);
    Request r;
    EXPECT_FALSE(store->GetPicker().PickRequest(peer, -1, r));
    EXPECT_EQ(r.piece, -1);
    EXPECT_FALSE(store->GetPicker().PickRequest(Bits("000"), -1, r));
}

// Availability is the column sum of the peer strings. In the last case piece 2 has two holders and
// pieces 0 and 1 have one each, yet 2 is the answer because the others are not candidates.
TEST_F(PiecePickerTest, RarestFirstWithPriorities) {
    struct Case {
        const char* layout;
        std::vector<const char*> peers;
        int32_t expected;
    } cases[] = {
        // Equal priority: the piece held by one peer before the one held by two.
        {"nn", {"11", "01"}, 0},
        {"nn", {"11", "10"}, 1},
        // High held by 5 before normal held by 1.
        {"hn", {"11", "10", "10", "10", "10"}, 0},
        // Normal before low at equal rarity; rarity before normal-over-low.
        {"ln", {"11"}, 1},
        {"ln", {"11", "01"}, 0},
        // Not wanted or already had: never chosen, however rare.
        {"-Nn", {"111", "001"}, 2},
    };
    for (const Case& c : cases) {
        // One block per piece, so a first pick takes the whole piece and begin can only be 0.
        auto store = MakeStore(&m_owner, c.layout, kBlock);
        for (const char* p : c.peers) store->GetPicker().AddPeerBitField(Bits(p));
        Request r;
        // The first peer of each case holds all pieces, so the choice rests on rarity and priority
        // and not on what the peer can offer.
        ASSERT_TRUE(store->GetPicker().PickRequest(Bits(c.peers[0]), -1, r)) << c.layout;
        EXPECT_EQ(r.piece, c.expected) << c.layout << " " << c.peers.size();
        EXPECT_FALSE(r.duplicate);
        EXPECT_EQ(r.begin, 0);
        // A pick is not a mere query: it moves the piece to downloading, creates its block map and
        // marks the block as requested.
        EXPECT_EQ(GetPieceStatus(store->GetPieceState(r.piece)), piece_state::kDownloading);
        EXPECT_EQ(store->GetBlockMap(r.piece)->GetState(0), CPieceBlocks::kRequested);
    }
}

TEST_F(PiecePickerTest, FinishesStartedPiecesRarestFirst) {
    // Three pieces had: the early phase is over.
    auto store = MakeStore(&m_owner, "nnNNN", 2 * kBlock);
    // Piece 0 has one holder and piece 1 has two. The second peer holds nothing but piece 1, which
    // forces the more common piece to be started first.
    const CBitField seed = Bits("11111"), other = Bits("01000");
    store->GetPicker().AddPeerBitField(seed);
    store->GetPicker().AddPeerBitField(other);
    Request r;
    ASSERT_TRUE(store->GetPicker().PickRequest(other, -1, r));
    EXPECT_EQ(r.piece, 1);
    // Piece 1 still has a free block, but a piece not yet started goes before a started one when
    // the caller names no last piece.
    ASSERT_TRUE(store->GetPicker().PickRequest(seed, -1, r));
    EXPECT_EQ(r.piece, 0);
    // Both are started, no new piece is left, and each has one free block:
    // the rarer comes first.
    ASSERT_TRUE(store->GetPicker().PickRequest(seed, -1, r));
    EXPECT_EQ(r.piece, 0);
    EXPECT_EQ(r.begin, kBlock);
    ASSERT_TRUE(store->GetPicker().PickRequest(seed, -1, r));
    EXPECT_EQ(r.piece, 1);
    EXPECT_EQ(r.begin, kBlock);
    EXPECT_FALSE(r.duplicate);
}

TEST_F(PiecePickerTest, SamePieceAgainFirst) {
    auto store = MakeStore(&m_owner, "nnnN", 3 * kBlock);
    const CBitField peer = Bits("1111");
    store->GetPicker().AddPeerBitField(peer);
    // The extra holder gives piece 1 an availability of 2 against 1 for pieces 0 and 2. Those two
    // tie, so the test takes either as the first.
    store->GetPicker().AddPeerBitField(Bits("0100"));
    Request r;
    ASSERT_TRUE(store->GetPicker().PickRequest(peer, -1, r));
    const int32_t first = r.piece;
    ASSERT_NE(first, 1);  // piece 1 is the least rare
    // The second argument is the piece this peer was last on. With three blocks in it, the next
    // free one begins at 16384.
    ASSERT_TRUE(store->GetPicker().PickRequest(peer, first, r));
    EXPECT_EQ(r.piece, first);
    EXPECT_EQ(r.begin, kBlock);
}

// Two missing pieces of two blocks make four blocks. The first peer takes all four, so nothing but
// duplicates is left for the second.
TEST_F(PiecePickerTest, EndGameDuplicatesRequestedBlocks) {
    auto store = MakeStore(&m_owner, "nnNNN", 2 * kBlock);
    const CBitField a = Bits("11111"), b = Bits("11000");
    store->GetPicker().AddPeerBitField(a);
    store->GetPicker().AddPeerBitField(b);
    Request r;
    std::set<std::pair<int32_t, int32_t>> requested;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(store->GetPicker().PickRequest(a, -1, r));
        EXPECT_FALSE(r.duplicate);
        // The insert fails for a pair already in the set, which would mean that a free block was
        // handed out twice.
        EXPECT_TRUE(requested.insert({r.piece, r.begin}).second) << "requested twice";
    }
    std::set<int32_t> piecesSeen;
    // No arrival or release happens in this loop, so the same four blocks stay on offer. With an
    // even draw between two pieces, 40 picks would miss one of them about once in 2^39 runs.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(store->GetPicker().PickRequest(b, -1, r));
        EXPECT_TRUE(r.duplicate);
        EXPECT_TRUE(requested.count({r.piece, r.begin})) << r.piece << " " << r.begin;
        piecesSeen.insert(r.piece);
    }
    EXPECT_EQ(piecesSeen.size(), 2u);  // a random piece each time
}

TEST_F(PiecePickerTest, EarlyPhaseEndsWithTheThirdCompletePiece) {
    auto store = MakeStore(&m_owner, "nnnnnnn", kBlock);
    const CBitField seed = Bits("1111111");
    store->GetPicker().AddPeerBitField(seed);
    Request r;
    std::vector<int32_t> started;
    // With one block per piece, each pick uses up its piece, so the next one has to start another
    // until three early pieces exist.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(store->GetPicker().PickRequest(seed, -1, r));
        started.push_back(r.piece);
    }
    // The list keeps the order in which the pieces were started, which is why it can be compared
    // with the vector directly.
    EXPECT_EQ(store->GetPicker().GetEarlyList(), started);
    // Three early pieces, all fully requested: another peer gets duplicates
    // of them rather than a new piece.
    const CBitField other = Bits("1111111");
    store->GetPicker().AddPeerBitField(other);
    ASSERT_TRUE(store->GetPicker().PickRequest(other, -1, r));
    EXPECT_TRUE(r.duplicate);
    EXPECT_NE(std::find(started.begin(), started.end(), r.piece), started.end());

    // One early piece completes, and two others: three complete in all.
    Complete(*store, started[0]);
    // Four of the seven pieces were not started. Two of them complete next to started[0], and the
    // third is used for the pick below.
    std::vector<int32_t> rest;
    for (int32_t p = 0; p < 7; ++p) {
        if (std::find(started.begin(), started.end(), p) == started.end()) rest.push_back(p);
    }
    Complete(*store, rest[0]);
    Complete(*store, rest[1]);
    // The next choice from the buckets ends the early phase.
    std::string only(7, '0');
    // This peer has none of the early pieces, so the pick cannot be served from the early list and
    // has to go on to the buckets, where the list is cleared.
    only[static_cast<size_t>(rest[2])] = '1';
    ASSERT_TRUE(store->GetPicker().PickRequest(Bits(only), -1, r));
    EXPECT_EQ(r.piece, rest[2]);
    EXPECT_FALSE(r.duplicate);
    EXPECT_TRUE(store->GetPicker().GetEarlyList().empty());
}

TEST_F(PiecePickerTest, ReleaseRequest) {
    // Three pieces had: the early phase is over.
    auto store = MakeStore(&m_owner, "nnNNN", 2 * kBlock);
    const CBitField seed = Bits("11111");
    store->GetPicker().AddPeerBitField(seed);
    Request first, second;
    // Pieces 0 and 1 tie, so the test reads the chosen piece from the result and derives the other
    // one as 1 minus it.
    ASSERT_TRUE(store->GetPicker().PickRequest(seed, -1, first));
    ASSERT_TRUE(store->GetPicker().PickRequest(seed, first.piece, second));
    ASSERT_EQ(second.piece, first.piece);
    const int32_t other = 1 - first.piece;
    // Bit fields of peers with a single piece: one raises the availability of the first piece, the
    // other forces a pick of the second.
    const char* firstOnly = first.piece == 0 ? "10000" : "01000";
    const char* otherOnly = other == 0 ? "10000" : "01000";

    // Refused: unknown piece, misaligned, wrong length, not requested.
    EXPECT_FALSE(store->GetPicker().ReleaseRequest(7, 0, kBlock));
    EXPECT_FALSE(store->GetPicker().ReleaseRequest(first.piece, 1, kBlock));
    EXPECT_FALSE(store->GetPicker().ReleaseRequest(first.piece, 0, kBlock - 1));
    EXPECT_FALSE(store->GetPicker().ReleaseRequest(first.piece, -kBlock, kBlock));
    EXPECT_FALSE(store->GetPicker().ReleaseRequest(other, 0, kBlock));

    // One request still out: the piece stays downloading.
    CPieceBlocks* blocks = store->GetBlockMap(first.piece);
    EXPECT_TRUE(store->GetPicker().ReleaseRequest(first.piece, second.begin, second.length));
    EXPECT_EQ(GetPieceStatus(store->GetPieceState(first.piece)), piece_state::kDownloading);
    // The block is free again after the first release, so a second release of it finds nothing
    // requested and must change nothing.
    EXPECT_FALSE(store->GetPicker().ReleaseRequest(first.piece, second.begin, second.length));

    // The first block arrived; the last request goes: interrupted, state 0.
    blocks->SetState(0, CPieceBlocks::kOnDisk);
    ASSERT_TRUE(store->GetPicker().PickRequest(seed, first.piece, second));
    ASSERT_EQ(second.begin, kBlock);
    EXPECT_TRUE(store->GetPicker().ReleaseRequest(second.piece, second.begin, second.length));
    EXPECT_EQ(GetPieceStatus(store->GetPieceState(first.piece)), piece_state::kMissing);
    EXPECT_EQ(store->GetPicker().GetInterruptedList(), std::vector<int32_t>{first.piece});
    // The same map object stays in place, because it records that block 0 is on disk; without it
    // that block would be fetched again.
    EXPECT_EQ(store->GetBlockMap(first.piece), blocks);

    // An interrupted piece is offered before any new piece, even a rarer one.
    store->GetPicker().AddPeerBitField(Bits(firstOnly));
    Request r;
    ASSERT_TRUE(store->GetPicker().PickRequest(seed, -1, r));
    EXPECT_EQ(r.piece, first.piece);
    EXPECT_EQ(r.begin, kBlock);
    EXPECT_TRUE(store->GetPicker().GetInterruptedList().empty());
    // Puts the piece back among the interrupted ones, as its block 0 is still on disk.
    ASSERT_TRUE(store->GetPicker().ReleaseRequest(r.piece, r.begin, r.length));

    // Releasing the only request of a piece without data drops its map.
    ASSERT_TRUE(store->GetPicker().PickRequest(Bits(otherOnly), -1, r));
    ASSERT_EQ(r.piece, other);
    ASSERT_TRUE(store->GetPicker().ReleaseRequest(r.piece, r.begin, r.length));
    EXPECT_EQ(store->GetBlockMap(other), nullptr);
    EXPECT_EQ(store->GetPieceState(other) & piece_state::kHasBlockMap, 0);
    EXPECT_EQ(GetPieceStatus(store->GetPieceState(other)), piece_state::kMissing);
    EXPECT_TRUE(BucketsAreSound(*store));
}

TEST_F(PiecePickerTest, LastBlockOfAShortPiece) {
    // The last piece is 2 * 16384 + 7232 = 40000 bytes long: two full blocks and one of 7232 bytes
    // that begins at 32768.
    auto store = MakeStore(&m_owner, "Nn", 4 * kBlock, 2 * kBlock + 7232);
    const CBitField peer = Bits("11");
    store->GetPicker().AddPeerBitField(peer);
    Request r;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->GetPicker().PickRequest(peer, 1, r));
    EXPECT_EQ(r.piece, 1);
    EXPECT_EQ(r.begin, 32768);
    EXPECT_EQ(r.length, 7232);
    CPieceBlocks* blocks = nullptr;
    int32_t block = -1;
    // The length has to match the block exactly: block 2 is found with 7232 and refused with
    // 16384. An offset of 40000 is the end of the piece, so no block starts there even for length
    // 0.
    EXPECT_TRUE(store->GetPicker().FindRequestedBlock(1, 32768, 7232, blocks, block));
    EXPECT_EQ(block, 2);
    EXPECT_FALSE(store->GetPicker().FindRequestedBlock(1, 32768, kBlock, blocks, block));
    EXPECT_FALSE(store->GetPicker().FindRequestedBlock(1, 2 * kBlock + 7232, 0, blocks, block));
}

TEST_F(PiecePickerTest, RequestsFromPeers) {
    auto store = MakeStore(&m_owner, "NNn", 128 * 1024, 1000);
    // A request may cover several blocks, up to 65536 bytes, and must end within the piece: 131071
    // + 2 passes the end at 131072. The pair of 0x7FFFFFFF has a sum that does not fit in an
    // int32_t.
    struct Case {
        int32_t piece, begin, length;
        bool valid;
    } cases[] = {
        {0, 0, kBlock, true},
        {0, 0, 65536, true},
        {0, 0, 65537, false},
        {0, 128 * 1024, 0, true},  // begin at the end, length 0
        {0, 128 * 1024 - 1, 2, false},
        {0, -1, 1, false},
        {0, 0, -1, false},
        {0, 0x7FFFFFFF, 0x7FFFFFFF, false},
        {1, 0, kBlock, true},
        {2, 0, kBlock, false},  // not had
        {3, 0, kBlock, false},
        {-1, 0, kBlock, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store->IsRequestValid(c.piece, c.begin, c.length), c.valid)
            << c.piece << " " << c.begin << " " << c.length;
    }
    // Here the short last piece is had, so its own length is what limits requests: 0 + 1000 fits
    // exactly, 1 + 1000 is one byte too far.
    auto last = MakeStore(&m_owner, "NN", 128 * 1024, 1000);
    EXPECT_TRUE(last->IsRequestValid(1, 0, 1000));
    EXPECT_FALSE(last->IsRequestValid(1, 1, 1000));
}

// ---------------------------------------------------------------------------
// Randomized model: many peers with random pieces, requests picked, released
// and answered, peers coming and going and priorities changing. Every pick is
// checked against a plain statement of the rules, written without buckets.

struct ModelRequest {
    // Index into the model's list of peers, which keeps its size for the whole run, so it stays
    // valid while the peer is disconnected.
    int peer;
    int32_t piece;
    int32_t block;
    // A block has at most one request that is not a duplicate, and that one owns the block. Only
    // the owner is released to the picker; duplicates are just forgotten.
    bool duplicate;
};

struct ModelPeer {
    bool connected = false;
    CBitField bits{0};
    // Passed to the next pick as the piece to carry on with. It may name a piece that has since
    // completed or lost its map, which Expect checks for.
    int32_t lastPiece = -1;
};

// What the rules allow for one pick.
struct Allowed {
    // Names the step that decided. It appears in failure messages and is the key under which the
    // pick is counted.
    const char* rule = "none";
    std::set<int32_t> pieces;  // empty: no block for this peer
    bool duplicate = false;
    bool fromBuckets = false;  // a step that maintains the early list
};

// Changes the store through the same calls a client would make and keeps its own records beside
// it. The picker's early and interrupted lists are read as input; availability and bucket order
// are worked out anew.
class PickerModel {
public:
    PickerModel(uint64_t seed, std::map<std::string, int>& ruleCounts)
        : m_random(seed), m_ruleCounts(ruleCounts) {
        // Two generators share the seed: the platform's own, and the model's, which draws the
        // steps. A failing seed can therefore be replayed on its own.
        platform::SeedRand(seed);
        // Half the runs start with pieces already had, half from nothing
        // (the early phase).
        const std::string chars = seed % 2 ? "--lnnnh" : "--lnnnhLNH";
        std::string layout;
        // Gives 20 to 59 pieces. Each has up to three blocks, and the last one may be as short as
        // one byte.
        const int pieces = 20 + static_cast<int>(m_random.Below(40));
        for (int i = 0; i < pieces; ++i) {
            layout += chars[m_random.Below(static_cast<uint32_t>(chars.size()))];
        }
        m_lastLength = 1 + static_cast<int32_t>(m_random.Below(3 * kBlock));
        m_store = MakeStore(&m_owner, layout, 3 * kBlock, m_lastLength);
        m_peers.resize(4 + m_random.Below(12));
        for (size_t p = 0; p < m_peers.size(); ++p) Connect(static_cast<int>(p));
    }

    void Run(int steps) {
        // An ASSERT in a helper returns from that helper alone, so the loop has to ask for a fatal
        // failure itself or it would go on with records that no longer match.
        for (int step = 0; step < steps && !::testing::Test::HasFatalFailure(); ++step) {
            // Out of 100 steps about 45 pick, 20 deliver, 10 withdraw, 5 connect or disconnect a
            // peer, 12 announce a piece and 8 change a priority.
            const uint32_t op = m_random.Below(100);
            if (op < 45) {
                Pick();
            } else if (op < 65) {
                Deliver();
            } else if (op < 75) {
                Withdraw();
            } else if (op < 80) {
                Reconnect();
            } else if (op < 92) {
                Have();
            } else {
                ChangePriority();
            }
            CheckState();
        }
    }

private:
    CPieceStore& S() { return *m_store; }
    int32_t Count() { return S().GetPieceCount(); }
    // Holds for pieces being downloaded as well as for untouched ones; Expect filters by it first
    // and then separates the two by Status.
    bool Missing(int32_t p) { return IsPieceMissing(S().GetPieceState(p)); }
    PieceState Status(int32_t p) { return GetPieceStatus(S().GetPieceState(p)); }
    PieceState Priority(int32_t p) { return S().GetPieceState(p) & piece_state::kPriorityMask; }
    // A piece without a map counts as having no free block, though all of it is still to be
    // fetched. Callers that mean such pieces test for the null map themselves.
    bool HasFree(int32_t p) {
        const CPieceBlocks* b = S().GetBlockMap(p);
        return b != nullptr && b->FindFirstFree() >= 0;
    }
    // Counted afresh from the peers on each call, so it is independent of the counts the picker
    // updates step by step.
    int Availability(int32_t p) {
        int n = 0;
        for (const ModelPeer& peer : m_peers) n += peer.connected && peer.bits.Test(p) ? 1 : 0;
        return n;
    }

    void Connect(int index) {
        ModelPeer& peer = m_peers[static_cast<size_t>(index)];
        peer.bits = CBitField(Count());
        // One peer in five has all pieces; the others get each piece with a chance of 10 to 89
        // percent.
        const uint32_t density = m_random.Below(5) == 0 ? 100 : 10 + m_random.Below(80);
        for (int32_t p = 0; p < Count(); ++p) {
            if (m_random.Below(100) < density) peer.bits.Set(p);
        }
        peer.connected = true;
        peer.lastPiece = -1;
        // The bits must be complete before this call, as the picker counts them here. Pieces
        // gained later are reported one at a time by Have.
        S().GetPicker().AddPeerBitField(peer.bits);
    }

    // The pieces among `set` of least availability; with `byPriority`, of
    // those the ones of highest priority.
    std::set<int32_t> Rarest(const std::vector<int32_t>& set, bool byPriority) {
        std::set<int32_t> best;
        int bestA = 0;
        PieceState bestP = 0;
        for (int32_t p : set) {
            const int a = Availability(p);
            const PieceState prio = byPriority ? Priority(p) : 0;
            if (best.empty() || a < bestA || (a == bestA && prio > bestP)) {
                best = {p};
                bestA = a;
                bestP = prio;
            } else if (a == bestA && prio == bestP) {
                best.insert(p);
            }
        }
        return best;
    }

    // Goes through the rules in the picker's order and returns at the first that yields a piece:
    // the last piece, the early list, the interrupted list, then the buckets. It reads the live
    // state, so it must run before the pick, which changes that state.
    Allowed Expect(const CBitField& bits, int32_t last) {
        auto has = [&](int32_t p) { return bits.Test(p); };
        Allowed allowed;
        auto one = [&](const char* rule, int32_t p) {
            allowed.rule = rule;
            allowed.pieces = {p};
            return allowed;
        };
        if (last >= 0 && has(last) && Missing(last) && HasFree(last))
            return one("same piece", last);

        // Early pieces of this peer with no free block left but not complete either: what is
        // missing has already been asked for.
        std::vector<int32_t> full;
        for (int32_t p : S().GetPicker().GetEarlyList()) {
            if (!Missing(p) || !has(p)) continue;
            const CPieceBlocks* b = S().GetBlockMap(p);
            // An early piece without a map has no block requested or stored, for instance after a
            // release dropped the map, so its first block can be had.
            if (b == nullptr || (!b->IsComplete() && b->FindFirstFree() >= 0)) {
                return one("early", p);
            }
            if (b->IsComplete()) continue;
            full.push_back(p);
            if (full.size() == 3) break;
        }
        // Duplicates are due only when three such pieces are held by this peer. With fewer, the
        // search goes on and may start a new piece.
        if (full.size() == 3) {
            allowed.rule = "early duplicate";
            allowed.pieces = {full.begin(), full.end()};
            allowed.duplicate = true;
            return allowed;
        }
        for (int32_t p : S().GetPicker().GetInterruptedList()) {
            if (!Missing(p) || !has(p)) continue;
            const CPieceBlocks* b = S().GetBlockMap(p);
            if (b != nullptr && !b->IsComplete() && b->FindFirstFree() >= 0) {
                return one("interrupted", p);
            }
        }

        allowed.fromBuckets = true;
        // The high lists are subsets of the general ones. A high piece is in both, but the general
        // lists are reached only when the high ones are empty.
        std::vector<int32_t> fresh, freshHigh, started, startedHigh;
        for (int32_t p = 0; p < Count(); ++p) {
            if (!has(p) || !Missing(p)) continue;
            const bool high = Priority(p) == piece_state::kPriorityHigh;
            const CPieceBlocks* b = S().GetBlockMap(p);
            // A piece in kMissing may still have a map with arrived blocks, as Deliver leaves it
            // once the last request out is answered; it counts as new. A complete map leaves
            // nothing to ask for.
            if (Status(p) == piece_state::kMissing && (b == nullptr || !b->IsComplete())) {
                fresh.push_back(p);
                if (high) freshHigh.push_back(p);
            }
            if (Status(p) == piece_state::kDownloading) {
                started.push_back(p);
                if (high) startedHigh.push_back(p);
            }
        }
        // High priority first: new high pieces, then started high pieces
        // (their duplicates included), then the rest.
        auto fromStarted = [&](const std::vector<int32_t>& set, const char* rule,
                               const char* dupRule) {
            // A free block anywhere in the set goes before a duplicate. Free blocks come from the
            // rarest piece, duplicates from whichever piece has a request out, without regard to
            // rarity.
            std::vector<int32_t> withFree, requested;
            for (int32_t p : set) {
                if (HasFree(p)) withFree.push_back(p);
                // The map can be used without a null check: CheckState holds a piece to be
                // downloading exactly when one of its blocks is requested.
                if (S().GetBlockMap(p)->FindFirstRequested() >= 0) requested.push_back(p);
            }
            if (!withFree.empty()) {
                allowed.rule = rule;
                allowed.pieces = Rarest(withFree, true);
            } else if (!requested.empty()) {
                allowed.rule = dupRule;
                allowed.pieces = {requested.begin(), requested.end()};
                allowed.duplicate = true;
            }
            return allowed;
        };
        if (!freshHigh.empty()) {
            allowed.rule = "new high";
            allowed.pieces = Rarest(freshHigh, false);
            return allowed;
        }
        // A high piece whose blocks are all requested is still served, as a duplicate, before a
        // normal piece is started.
        if (!startedHigh.empty()) return fromStarted(startedHigh, "started high", "duplicate high");
        if (!fresh.empty()) {
            allowed.rule = "new";
            allowed.pieces = Rarest(fresh, true);
            return allowed;
        }
        return fromStarted(started, "started", "duplicate");
    }

    void Pick() {
        const int index = ConnectedPeer();
        if (index < 0) return;
        ModelPeer& peer = m_peers[static_cast<size_t>(index)];
        const Allowed allowed = Expect(peer.bits, peer.lastPiece);
        // The block each allowed piece would give up: its first free block.
        std::map<int32_t, int32_t> firstFree;
        // Has to be noted before the pick, which marks the block. A piece without a map gives
        // block 0; one without a free block gives -1, which matters only for duplicates and is not
        // compared there.
        for (int32_t p : allowed.pieces) {
            const CPieceBlocks* b = S().GetBlockMap(p);
            firstFree[p] = b == nullptr ? 0 : b->FindFirstFree();
        }
        Request r;
        const bool picked = S().GetPicker().PickRequest(peer.bits, peer.lastPiece, r);
        ASSERT_EQ(picked, !allowed.pieces.empty()) << allowed.rule;
        if (!picked) return;
        ++m_ruleCounts[allowed.rule];
        ASSERT_TRUE(allowed.pieces.count(r.piece)) << allowed.rule << ": piece " << r.piece;
        ASSERT_EQ(r.duplicate, allowed.duplicate) << allowed.rule;
        ASSERT_EQ(r.begin % kBlock, 0);
        const int32_t block = r.begin / kBlock;
        const CPieceBlocks* b = S().GetBlockMap(r.piece);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(r.length, b->GetBlockLength(block));
        ASSERT_EQ(b->GetState(block), CPieceBlocks::kRequested);
        ASSERT_EQ(Status(r.piece), piece_state::kDownloading);
        // True if some request in the records owns this block. A block handed out as free must
        // have no owner, or two peers would fetch it outside the end game.
        const bool owned = std::any_of(m_requests.begin(), m_requests.end(), [&](auto& q) {
            return q.piece == r.piece && q.block == block && !q.duplicate;
        });
        if (r.duplicate) {
            ASSERT_TRUE(std::any_of(m_requests.begin(), m_requests.end(), [&](auto& q) {
                return q.piece == r.piece && q.block == block;
            })) << "a duplicate of a block nobody asked for";
        } else {
            ASSERT_FALSE(owned) << "block requested twice outside the end game";
            ASSERT_EQ(block, firstFree[r.piece]) << allowed.rule;
        }
        if (allowed.fromBuckets) {
            const auto& early = S().GetPicker().GetEarlyList();
            // The difference is the number of wanted pieces already had. From three on, a pick
            // from the buckets must have emptied the early list; below that, the chosen piece must
            // be on it.
            if (S().GetWantedCount() - S().GetWantedMissingCount() >= 3) {
                ASSERT_TRUE(early.empty());
            } else {
                ASSERT_NE(std::find(early.begin(), early.end(), r.piece), early.end());
            }
        }
        m_requests.push_back({index, r.piece, block, r.duplicate});
        peer.lastPiece = r.piece;
    }

    // A block arrives: the other requests for it are cancelled; a complete
    // piece is verified (and now and then fails its check).
    void Deliver() {
        if (m_requests.empty()) return;
        // Taken as a copy, because Forget erases from the vector while its predicate still reads
        // these values.
        const ModelRequest q = m_requests[m_random.Below(static_cast<uint32_t>(m_requests.size()))];
        CPieceBlocks* b = S().GetBlockMap(q.piece);
        // Happens to a duplicate whose owner withdrew: the block is free again or its map is gone.
        // Just this peer's record is dropped and the store stays as it is.
        if (b == nullptr || b->GetState(q.block) != CPieceBlocks::kRequested) {
            Forget([&](const ModelRequest& x) {
                return x.peer == q.peer && x.piece == q.piece && x.block == q.block;
            });
            return;
        }
        b->SetState(q.block, m_random.Below(2) ? CPieceBlocks::kOnDisk : CPieceBlocks::kCached);
        Forget([&](const ModelRequest& x) { return x.piece == q.piece && x.block == q.block; });
        // The status has to follow the last request out, since a piece left downloading with
        // nothing requested would fail CheckState.
        if (b->FindFirstRequested() < 0) S().SetPieceStatus(q.piece, piece_state::kMissing);
        if (b->IsComplete()) {
            // Comes after the last use of b, which points into the store's map. In one case of
            // eight the piece is not marked as had, so it is missing with no data and gets fetched
            // again.
            S().DropBlockMap(q.piece);
            if (m_random.Below(8) != 0) S().SetPieceStatus(q.piece, piece_state::kHave);
        }
    }

    // A request times out or the peer chokes us.
    void Withdraw() {
        if (m_requests.empty()) return;
        const size_t i = m_random.Below(static_cast<uint32_t>(m_requests.size()));
        const ModelRequest q = m_requests[i];
        m_requests.erase(m_requests.begin() + static_cast<ptrdiff_t>(i));
        // Releasing for a duplicate would free the block while its owner still waits for it.
        if (!q.duplicate) Release(q);
    }

    void Release(const ModelRequest& q) {
        const int32_t begin = q.block * kBlock;
        // The length is read before the release, which may drop the map. The second release must
        // be refused, whether the map survived or not.
        const int32_t length = S().GetBlockMap(q.piece)->GetBlockLength(q.block);
        ASSERT_TRUE(S().GetPicker().ReleaseRequest(q.piece, begin, length));
        ASSERT_FALSE(S().GetPicker().ReleaseRequest(q.piece, begin, length));
    }

    void Reconnect() {
        const int index = static_cast<int>(m_random.Below(static_cast<uint32_t>(m_peers.size())));
        ModelPeer& peer = m_peers[static_cast<size_t>(index)];
        // A peer that is gone comes back with a new set of pieces; a connected one is disconnected
        // below.
        if (!peer.connected) return Connect(index);
        ReleaseWhere([&](const ModelRequest& q) { return q.peer == index; });
        // The bits include pieces announced since the peer connected, so the counts go down by
        // exactly what this peer added.
        S().GetPicker().RemovePeerBitField(peer.bits);
        peer.connected = false;
    }

    void Have() {
        const int index = ConnectedPeer();
        if (index < 0) return;
        ModelPeer& peer = m_peers[static_cast<size_t>(index)];
        const auto p = static_cast<int32_t>(m_random.Below(static_cast<uint32_t>(Count())));
        // A piece the peer already had must not be reported again: the picker would count the peer
        // twice and differ from Availability.
        if (peer.bits.Set(p)) S().GetPicker().OnPeerHasPiece(p);
    }

    void ChangePriority() {
        const auto p = static_cast<int32_t>(m_random.Below(static_cast<uint32_t>(Count())));
        const int32_t priority = static_cast<int32_t>(m_random.Below(4)) - 1;
        // The same index serves as first file, last file and piece. The priority changes before
        // the requests go, so a release must still be accepted for a piece that is no longer
        // wanted.
        S().SetPriorityForFiles(p, p, priority);
        // Requests for a piece no longer wanted are cancelled.
        if (priority == CDiskFile::kPrioritySkip) {
            ReleaseWhere([&](const ModelRequest& q) { return q.piece == p; });
        }
    }

    // Collects the matching requests before Forget erases them, then releases the owners among
    // them. The predicate runs twice over the records and must give the same answer both times.
    template <typename Pred>
    void ReleaseWhere(Pred pred) {
        std::vector<ModelRequest> gone;
        for (const ModelRequest& q : m_requests) {
            if (pred(q)) gone.push_back(q);
        }
        Forget(pred);
        for (const ModelRequest& q : gone) {
            if (!q.duplicate) Release(q);
        }
    }

    template <typename Pred>
    void Forget(Pred pred) {
        m_requests.erase(std::remove_if(m_requests.begin(), m_requests.end(), pred),
                         m_requests.end());
    }

    int ConnectedPeer() {
        std::vector<int> connected;
        for (size_t i = 0; i < m_peers.size(); ++i) {
            if (m_peers[i].connected) connected.push_back(static_cast<int>(i));
        }
        // With no peer connected the step does nothing: both callers return on -1.
        if (connected.empty()) return -1;
        return connected[m_random.Below(static_cast<uint32_t>(connected.size()))];
    }

    void CheckState() {
        ASSERT_TRUE(BucketsAreSound(S()));
        std::set<std::pair<int32_t, int32_t>> owned;
        for (const ModelRequest& q : m_requests) {
            if (q.duplicate) continue;
            // The insert fails if two requests that are not duplicates name the same block, so
            // this holds the rule of one owner per block.
            ASSERT_TRUE(owned.insert({q.piece, q.block}).second);
            ASSERT_EQ(S().GetBlockMap(q.piece)->GetState(q.block), CPieceBlocks::kRequested);
        }
        for (int32_t p = 0; p < Count(); ++p) {
            ASSERT_EQ(S().GetPicker().GetPieceAvailability(p), Availability(p)) << p;
            const CPieceBlocks* b = S().GetBlockMap(p);
            const bool requested = b != nullptr && b->FindFirstRequested() >= 0;
            // Checked in both directions: a requested block means the piece is downloading, and a
            // downloading piece has a requested block.
            ASSERT_EQ(Status(p) == piece_state::kDownloading, requested) << p;
            ASSERT_EQ((S().GetPieceState(p) & piece_state::kHasBlockMap) != 0, b != nullptr) << p;
        }
    }

    platform::CRandom m_random;
    // Belongs to the test and is shared by the models of all seeds, so the counts add up over the
    // runs.
    std::map<std::string, int>& m_ruleCounts;
    // Declared before the store, which was given its address: members are destroyed in reverse
    // order, so the store goes first.
    picker_fixture::CFakeStorageOwner m_owner;
    std::unique_ptr<CPieceStore> m_store;
    int32_t m_lastLength = 0;
    std::vector<ModelPeer> m_peers;
    std::vector<ModelRequest> m_requests;
};

TEST(PiecePickerModel, AgreesWithTheRules) {
    std::map<std::string, int> ruleCounts;
    // Forty seeds of 1500 steps each. Odd seeds start with nothing had, even ones may have pieces
    // from the start.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        PickerModel model(seed, ruleCounts);
        model.Run(1500);
        if (::testing::Test::HasFatalFailure()) return;
    }
    // The runs reach every rule, the end game included.
    for (const char* rule : {"same piece", "early", "early duplicate", "interrupted", "new high",
                             "started high", "duplicate high", "new", "started", "duplicate"}) {
        // Guards against a run that agrees because a rule never came up: a rule that decided no
        // pick has a count of 0 and fails here.
        EXPECT_GT(ruleCounts[rule], 0) << rule;
    }
}

TEST_F(PiecePickerTest, APieceThatFailedItsCheckIsFetchedFromOneRemoteAtATime) {
    // Pieces 0 and 1 missing, two blocks each; both remotes have both.
    auto store = MakeStore(&m_owner, "nnNN", 2 * kBlock);
    // Both remotes have the same bits, and the calls pass nothing else about them, so the two
    // objects themselves are what tells A from B.
    const CBitField a = Bits("1111"), b = Bits("1111");
    store->GetPicker().AddPeerBitField(a);
    store->GetPicker().AddPeerBitField(b);
    store->GetPicker().SetSingleSource(0, true);
    Request r;
    // A starts piece 0 (or 1); once it is on piece 0, B gets no block of it,
    // neither free nor as a duplicate.
    int32_t onA = -1;
    // If A starts on piece 1, it takes both blocks of it and the third pick has to be piece 0, so
    // four rounds are enough.
    for (int i = 0; i < 4 && onA != 0; ++i) {
        ASSERT_TRUE(store->GetPicker().PickRequest(a, onA, r));
        onA = r.piece;
    }
    ASSERT_EQ(onA, 0);
    std::set<int32_t> forB;
    // Ends early if B is refused, which is allowed; what counts is that piece 0 is not among the
    // pieces B was given.
    for (int i = 0; i < 20 && store->GetPicker().PickRequest(b, -1, r); ++i) forB.insert(r.piece);
    EXPECT_EQ(forB.count(0), 0u);
    // A carries on with it.
    ASSERT_TRUE(store->GetPicker().PickRequest(a, 0, r));
    EXPECT_EQ(r.piece, 0);
    EXPECT_FALSE(r.duplicate);
    // With A's requests withdrawn, B may take it.
    ASSERT_TRUE(store->GetPicker().ReleaseRequest(0, 0, kBlock));
    ASSERT_TRUE(store->GetPicker().ReleaseRequest(0, kBlock, kBlock));
    ASSERT_TRUE(store->GetPicker().PickRequest(b, -1, r));
    EXPECT_EQ(r.piece, 0);
    EXPECT_TRUE(BucketsAreSound(*store));
}

}  // namespace
