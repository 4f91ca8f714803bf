// The picker on its own, against a small fake of what it needs of a piece
// store: the counts it hands back, the block maps and states it asks for,
// and what it refuses while the store is closed or a file is in error.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/random.h"
#include "storage/bit_field.h"
#include "storage/piece_blocks.h"
#include "storage/piece_picker.h"

namespace {

// Two blocks per piece, so that a piece can be partly requested.
constexpr int32_t kPieceLength = 2 * kBlockSize;

// One state byte and (on demand) one block map per piece; every status
// change is handed back to the picker, as the store does while open.
class CFakePickerStore final : public IPickerStore {
public:
    // One character per piece: 'n' wanted and missing, 'N' wanted and had,
    // '-' not wanted.
    explicit CFakePickerStore(std::string_view layout) {
        for (const char c : layout) {
            PieceState s = c == '-' ? 0 : piece_state::kPriorityNormal;
            if (c == 'N') s |= piece_state::kHave;
            m_states.push_back(s);
            // Counts pieces already had as well as missing ones; only '-' is left out.
            m_wanted += c != '-';
        }
    }

    // Set after construction because the picker's constructor needs the store first. The pointer
    // is not owned.
    void Attach(CPiecePicker* picker) { m_picker = picker; }

    int32_t GetPieceCount() const override { return static_cast<int32_t>(m_states.size()); }
    int32_t GetPieceLength(int32_t) const override { return kPieceLength; }
    // Hands out the live vector, so the picker sees a state change without being given a new copy.
    const std::vector<PieceState>& GetPieceStates() const override { return m_states; }
    bool IsOpen() const override { return open; }
    bool HasFileFault() const override { return fault != StorageFault::kNone; }
    int32_t GetWantedCount() const override { return m_wanted; }
    int32_t GetWantedMissingCount() const override { return wantedMissing; }
    void SetWantedMissingCount(int32_t count) override { wantedMissing = count; }
    CPieceBlocks* GetBlockMap(int32_t piece) const override {
        const auto it = m_maps.find(piece);
        return it == m_maps.end() ? nullptr : it->second.get();
    }
    // Calling it again for the same piece returns the existing map with its block states. The flag
    // in the piece's state is set here and cleared in DropBlockMap, so that it agrees with m_maps.
    CPieceBlocks* CreateBlockMap(int32_t piece) override {
        auto& map = m_maps[piece];
        if (!map) map = std::make_unique<CPieceBlocks>(kBlockSize, kPieceLength);
        m_states[static_cast<size_t>(piece)] |= piece_state::kHasBlockMap;
        return map.get();
    }
    // Frees the map, so pointers obtained from GetBlockMap or CreateBlockMap for this piece are
    // dangling afterwards.
    void DropBlockMap(int32_t piece) override {
        m_maps.erase(piece);
        m_states[static_cast<size_t>(piece)] &= static_cast<PieceState>(~piece_state::kHasBlockMap);
        ++dropped;
    }
    void SetPieceStatus(int32_t piece, PieceState status) override {
        PieceState& s = m_states[static_cast<size_t>(piece)];
        // Replaces the status bits only; the priority and the block map flag stay as they were.
        s = static_cast<PieceState>((s & ~piece_state::kStatusMask) | status);
        // The new state must be stored before this call, because the picker reads it back through
        // GetPieceStates. Nothing is passed on before Attach or while closed.
        if (open && m_picker != nullptr) m_picker->UpdatePickerPiece(piece);
    }

    PieceState StateOf(int32_t piece) const { return m_states[static_cast<size_t>(piece)]; }

    bool open = true;
    StorageFault fault = StorageFault::kNone;
    // Starts at a value that is no possible count, so a test can tell that the picker reported
    // one.
    int32_t wantedMissing = -1;
    int dropped = 0;

private:
    std::vector<PieceState> m_states;
    std::map<int32_t, std::unique_ptr<CPieceBlocks>> m_maps;
    int32_t m_wanted = 0;
    CPiecePicker* m_picker = nullptr;
};

// Character i stands for piece i, and the field is exactly as long as the string.
CBitField BitsOf(std::string_view ones) {
    CBitField bits(static_cast<int32_t>(ones.size()));
    for (size_t i = 0; i < ones.size(); ++i) {
        if (ones[i] == '1') bits.Set(static_cast<int32_t>(i));
    }
    return bits;
}

class PickerOnFakeStoreTest : public ::testing::Test {
protected:
    // The order matters: the picker refers to the store, and the store needs the picker attached
    // before a status change can reach it. The fixed seed makes random choices repeat from run to
    // run.
    void Open(std::string_view layout) {
        platform::SeedRand(7);
        m_store = std::make_unique<CFakePickerStore>(layout);
        m_picker = std::make_unique<CPiecePicker>(*m_store);
        m_store->Attach(m_picker.get());
        m_picker->Build();
        m_picker->RebuildBuckets();
    }

    std::unique_ptr<CFakePickerStore> m_store;
    // Declared after m_store so that it is destroyed first, while the store it refers to still
    // exists.
    std::unique_ptr<CPiecePicker> m_picker;
};

TEST_F(PickerOnFakeStoreTest, TellsTheStoreItsWantedMissingCount) {
    Open("nNn-n");
    // Pieces 0, 2 and 4 are wanted and missing; piece 1 is had and piece 3 is not wanted.
    EXPECT_EQ(m_store->wantedMissing, 3);
    m_store->SetPieceStatus(2, piece_state::kHave);
    EXPECT_EQ(m_store->wantedMissing, 2);
    m_store->SetPieceStatus(1, piece_state::kMissing);
    EXPECT_EQ(m_store->wantedMissing, 3);
    // A downloading piece is still missing.
    m_store->SetPieceStatus(0, piece_state::kDownloading);
    EXPECT_EQ(m_store->wantedMissing, 3);
}

TEST_F(PickerOnFakeStoreTest, ARequestMakesTheBlockMapAndMarksThePieceDownloading) {
    Open("nnn");
    const CBitField peer = BitsOf("010");
    m_picker->AddPeerBitField(peer);
    BlockRequest r;
    // The peer has piece 1 alone, which fixes the choice whatever the seed. The -1 names no
    // earlier piece, whereas the next request passes the piece just picked.
    ASSERT_TRUE(m_picker->PickRequest(peer, -1, r));
    EXPECT_EQ(r.piece, 1);
    EXPECT_EQ(r.begin, 0);
    EXPECT_EQ(r.length, kBlockSize);
    ASSERT_NE(m_store->GetBlockMap(1), nullptr);
    EXPECT_EQ(GetPieceStatus(m_store->StateOf(1)), piece_state::kDownloading);
    EXPECT_NE(m_store->StateOf(1) & piece_state::kHasBlockMap, 0);
    // The second block of the same piece comes next.
    ASSERT_TRUE(m_picker->PickRequest(peer, r.piece, r));
    EXPECT_EQ(r.piece, 1);
    EXPECT_EQ(r.begin, kBlockSize);
}

TEST_F(PickerOnFakeStoreTest, TheRarerPieceIsAskedForFirst) {
    Open("nnnn");
    m_picker->AddPeerBitField(BitsOf("1111"));
    m_picker->AddPeerBitField(BitsOf("1101"));
    m_picker->AddPeerBitField(BitsOf("1101"));
    EXPECT_EQ(m_picker->GetPieceAvailability(2), 1);
    EXPECT_EQ(m_picker->GetPieceAvailability(0), 3);
    BlockRequest r;
    // Piece 2 is absent from two of the three bit fields, so its availability is 1 against 3 for
    // the others.
    ASSERT_TRUE(m_picker->PickRequest(BitsOf("1111"), -1, r));
    EXPECT_EQ(r.piece, 2);
}

TEST_F(PickerOnFakeStoreTest, ReleasingTheOnlyRequestDropsTheMapAndTheDownload) {
    Open("nn");
    const CBitField peer = BitsOf("10");
    m_picker->AddPeerBitField(peer);
    BlockRequest r;
    ASSERT_TRUE(m_picker->PickRequest(peer, -1, r));
    ASSERT_TRUE(m_picker->ReleaseRequest(r.piece, r.begin, r.length));
    // No block of the piece holds data or is requested any more, so the map has nothing left to
    // record.
    EXPECT_EQ(m_store->GetBlockMap(0), nullptr);
    EXPECT_EQ(m_store->dropped, 1);
    EXPECT_EQ(GetPieceStatus(m_store->StateOf(0)), piece_state::kMissing);
    // Still 2, as the piece counted as missing while it was downloading too.
    EXPECT_EQ(m_store->wantedMissing, 2);
    // A second release of the same block finds nothing outstanding.
    EXPECT_FALSE(m_picker->ReleaseRequest(r.piece, r.begin, r.length));
}

TEST_F(PickerOnFakeStoreTest, NothingIsAskedForWhileClosedOrAFileIsInError) {
    Open("nn");
    const CBitField peer = BitsOf("11");
    m_picker->AddPeerBitField(peer);
    BlockRequest r;
    // Fault and open flag are set directly, without telling the picker, so it has to ask the store
    // at each call.
    m_store->fault = StorageFault::kDiskFull;
    EXPECT_FALSE(m_picker->PickRequest(peer, -1, r));
    EXPECT_FALSE(m_picker->HasWantedPiece(peer));
    m_store->fault = StorageFault::kNone;
    m_store->open = false;
    EXPECT_FALSE(m_picker->PickRequest(peer, -1, r));
    // The peer has piece 0, yet a closed store makes the availability read as 0.
    EXPECT_EQ(m_picker->GetPieceAvailability(0), 0);
    m_store->open = true;
    // Works without another Build or AddPeerBitField, so refusing requests did not cost the picker
    // its counts.
    EXPECT_TRUE(m_picker->PickRequest(peer, -1, r));
}

}  // namespace
