/*
 * Each piece has a block map that drives its download. PickRequest creates the map and marks a
 * block requested, ReleaseRequest frees it again, and WriteBlock stores the data and queues the
 * piece once every block has arrived. RunVerifications then settles the piece as had or missing
 * and clears its map. An empty map therefore means that no block of the piece is being fetched,
 * and a write or release for it is refused. The content bytes lie in one string that is built on
 * first use, and every access goes through Bytes.
 */
#pragma once
// A task's storage for peer tests, held in memory: piece states, a plain
// picker (the peer's last piece, then the lowest piece with a free block,
// then a duplicate of a requested block), block writes that complete a piece
// and a SHA-1 check of every completed piece against its hash. A piece that
// fails is not kept: its data is cleared and it is missing again. Checks run
// when RunVerifications is called (tests) or through the requestCheck hook
// (the loop), never inside WriteBlock, as with the real SHA-1 worker.
#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto_helpers.h"
#include "storage/peer_storage.h"
#include "storage/piece_blocks.h"

namespace peertest {

class CMemoryPeerStorage : public IPeerStorage {
public:
    // The states of one block in a piece's map. A requested block can become free again, but one
    // with data leaves that state only when the whole map is cleared.
    static constexpr uint8_t kFree = 0;
    static constexpr uint8_t kRequested = 16;
    static constexpr uint8_t kHasData = 1;

    // Hashes are taken from `content`; with `have` every piece is had.
    CMemoryPeerStorage(const std::string& content, int32_t pieceLength, bool have)
        : CMemoryPeerStorage(content, PieceHashes(content, pieceLength), pieceLength, have) {
        Bytes();  // `content` may go once this returns
        m_source = nullptr;
    }
    // With the pieces' hashes made already (PieceHashes of the content), for
    // a `content` that outlives the storage: the storage's own copy is made
    // only when a block is read or written, so a harness built for every
    // input of a fuzz target costs no copy until an input needs one.
    CMemoryPeerStorage(const std::string& content, std::vector<std::string> hashes,
                       int32_t pieceLength, bool have)
        : m_pieceLength(pieceLength),
          m_total(int64_t(content.size())),
          m_source(have ? &content : nullptr),
          m_hashes(std::move(hashes)) {
        // Rounded up so that a short last piece counts: 100000 bytes in pieces of 32768 make 4
        // pieces, the last of 1696 bytes.
        const int32_t count = int32_t((m_total + pieceLength - 1) / pieceLength);
        states.assign(size_t(count),
                      PieceState(piece_state::kPriorityNormal |
                                 (have ? piece_state::kHave | piece_state::kServable : 0)));
        // The maps start empty; BlockMap sizes one when PickRequest first looks at its piece.
        m_blocks.resize(size_t(count));
        availability.assign(size_t(count), 0);
    }

    // The SHA-1 of every piece of `content`.
    static std::vector<std::string> PieceHashes(const std::string& content, int32_t pieceLength) {
        std::vector<std::string> hashes;
        for (size_t at = 0; at < content.size(); at += size_t(pieceLength)) {
            hashes.push_back(Sha1Digest(content.data() + at,
                                        std::min(size_t(pieceLength), content.size() - at)));
        }
        return hashes;
    }

    // Copies the given pieces' data from `content` and marks them had.
    void MarkHave(const std::string& content, int32_t first, int32_t last) {
        // Both ends are included and must be valid piece numbers, and `content` must reach to the
        // end of the last piece.
        for (int32_t i = first; i <= last; ++i) {
            const int64_t at = int64_t(i) * m_pieceLength;
            std::memcpy(Bytes().data() + at, content.data() + at, size_t(PieceLengthOf(i)));
            SetHad(i, true);
        }
    }
    bool HasAll() const {
        return std::all_of(states.begin(), states.end(),
                           [](PieceState s) { return IsPieceHad(s); });
    }
    const std::string& Data() const { return Bytes(); }

    // Verifies the pieces completed since the last call; onVerified hears each.
    void RunVerifications() {
        // The list is taken over before the loop, so a piece completed from within onVerified is
        // queued for the next call and does not change the list being walked.
        std::vector<int32_t> pending;
        pending.swap(m_pendingChecks);
        for (int32_t piece : pending) {
            const int64_t at = int64_t(piece) * m_pieceLength;
            const bool good = Sha1Digest(Bytes().data() + at, size_t(PieceLengthOf(piece))) ==
                              m_hashes[size_t(piece)];
            // The bytes of a failed piece go back to zeros, as in a piece never fetched.
            if (!good) std::memset(Bytes().data() + at, 0, size_t(PieceLengthOf(piece)));
            SetHad(piece, good);
            // Cleared whatever the result: after a failure the next pick builds a new map with
            // every block free, so the whole piece is fetched again.
            m_blocks[size_t(piece)].clear();
            if (good)
                ++goodPieces;
            else
                ++badPieces;
            // Called last, so the listener sees the piece's new state and the raised counter.
            if (onVerified) onVerified(piece, good);
        }
    }

    // --- IPeerStorage ---
    int32_t GetPieceCount() const override { return int32_t(states.size()); }
    int32_t GetPieceLength(int32_t piece) const override {
        return piece >= 0 && piece < GetPieceCount() ? PieceLengthOf(piece) : 0;
    }
    int32_t GetBlockCount(int32_t piece) const override {
        // Rounded up, so a piece of two and a half blocks has three. The lower bound of 1 also
        // answers for a piece out of range, whose length is 0.
        return std::max<int32_t>(1, (GetPieceLength(piece) + kBlockSize - 1) / kBlockSize);
    }
    PieceState GetPieceState(int32_t piece) const override { return states[size_t(piece)]; }
    bool IsPieceServable(int32_t piece) const override {
        // The leading :: is needed: inside the class the plain name finds this method, not the
        // free function that takes a state.
        return piece >= 0 && piece < GetPieceCount() && ::IsPieceServable(states[size_t(piece)]);
    }
    std::string GetBitFieldBytes() const override {
        CBitField bits(GetPieceCount());
        for (int32_t i = 0; i < GetPieceCount(); ++i)
            if (IsPieceServable(i)) bits.Set(i);
        return bits.ToBytes();
    }
    // In thousandths, rounded down: 8 wanted and 3 missing give 5 * 1000 / 8 = 625. With nothing
    // wanted it is 1000, which also avoids a division by zero.
    int32_t GetProgress() const override {
        int32_t wanted = 0, missing = 0;
        for (PieceState s : states) {
            if (IsPieceWanted(s)) ++wanted;
            if (IsPieceMissing(s)) ++missing;
        }
        return wanted == 0 ? 1000 : (wanted - missing) * 1000 / wanted;
    }
    bool HasPieceHash(int32_t piece) const override {
        // Without MakeGrouped every hash counts as known. With it, a piece's hash is known once
        // its group is: piece 120 needs group 120 / 50 = 2.
        return !m_grouped || (piece >= 0 && m_groupKnown[size_t(piece) / kGroup]);
    }
    int64_t GetTotalSize() const override { return m_total; }
    bool IsValidHashGroup(int32_t group) const override {
        // The group count is rounded up: 120 hashes make 3 groups, 0 to 2.
        return group >= 0 && size_t(group) < (m_hashes.size() + kGroup - 1) / kGroup;
    }
    // True says only that the group number and the length fit. Bytes with a wrong digest also
    // return true but leave the group unknown, which shows in HasPieceHash.
    bool SetGroupHashes(int32_t group, const uint8_t* bytes, int32_t length) override {
        if (!m_grouped || !IsValidHashGroup(group) || size_t(length) != GroupHashes(group).size())
            return false;
        const std::string given(reinterpret_cast<const char*>(bytes), size_t(length));
        if (Sha1Digest(given) == Sha1Digest(GroupHashes(group))) m_groupKnown[size_t(group)] = true;
        return true;
    }
    bool CopyGroupHashes(int32_t group, uint8_t* destination, int32_t length) const override {
        // A grouped storage gives out only the groups it has been given correctly, although
        // m_hashes holds them all.
        if (!IsValidHashGroup(group) || (m_grouped && !m_groupKnown[size_t(group)])) return false;
        const std::string hashes = GroupHashes(group);
        // The length must match exactly, so the copy fills the caller's buffer to its end and no
        // further.
        if (size_t(length) != hashes.size()) return false;
        std::memcpy(destination, hashes.data(), hashes.size());
        return true;
    }
    // The torrent carries only its group hashes: piece hashes come from peers.
    void MakeGrouped() {
        // m_hashes stays complete, because SetGroupHashes compares against it and RunVerifications
        // checks pieces with it whether or not their group is known.
        m_grouped = true;
        m_groupKnown.assign((m_hashes.size() + kGroup - 1) / kGroup, false);
    }
    bool IsWriteBacklogLow() const override { return backlogLow; }

    bool HasWantedPiece(const CBitField& bits) const override {
        for (int32_t i = 0; i < GetPieceCount(); ++i)
            if (bits.Test(i) && IsPieceMissing(states[size_t(i)])) return true;
        return false;
    }
    // Must be matched by RemovePeerBitField with the same bits, adjusted for pieces announced or
    // lost since, or the counts drift. PickRequest does not look at them.
    void AddPeerBitField(const CBitField& bits) override {
        for (int32_t i = 0; i < GetPieceCount(); ++i)
            if (bits.Test(i)) ++availability[size_t(i)];
    }
    void RemovePeerBitField(const CBitField& bits) override {
        for (int32_t i = 0; i < GetPieceCount(); ++i)
            if (bits.Test(i)) --availability[size_t(i)];
    }
    void OnPeerHasPiece(int32_t piece) override { ++availability[size_t(piece)]; }
    void OnPeerLostPiece(int32_t piece) override { --availability[size_t(piece)]; }

    bool PickRequest(const CBitField& bits, int32_t lastPiece, BlockRequest& block) override {
        ++picks;
        // Reset first, so that a false return leaves a default block and not the caller's old one.
        block = BlockRequest{};
        // The range test comes first because lastPiece may be no piece at all. A completed piece
        // stays missing by its state until its check has run, so pending ones are ruled out
        // separately.
        auto candidate = [&](int32_t p) {
            return p >= 0 && p < GetPieceCount() && bits.Test(p) &&
                   IsPieceMissing(states[size_t(p)]) && !IsCheckPending(p);
        };
        auto takeFree = [&](int32_t p) {
            // Builds the map if there is none; without it FindBlock would refuse the block when it
            // arrives.
            std::vector<uint8_t>& map = BlockMap(p);
            auto it = std::find(map.begin(), map.end(), kFree);
            if (it == map.end()) return false;
            *it = kRequested;
            Fill(block, p, int32_t(it - map.begin()), false);
            return true;
        };
        if (candidate(lastPiece) && takeFree(lastPiece)) return true;
        for (int32_t p = 0; p < GetPieceCount(); ++p)
            if (candidate(p) && takeFree(p)) return true;
        // Nothing free: a block requested elsewhere (end game).
        for (int32_t p = 0; p < GetPieceCount(); ++p) {
            if (!candidate(p)) continue;
            const std::vector<uint8_t>& map = BlockMap(p);
            auto it = std::find(map.begin(), map.end(), kRequested);
            if (it == map.end()) continue;
            // The block simply stays requested: the map keeps no count of requesters, so later
            // calls can hand out the same block again.
            Fill(block, p, int32_t(it - map.begin()), true);
            return true;
        }
        return false;
    }
    bool ReleaseRequest(int32_t piece, int32_t begin, int32_t length) override {
        const int32_t b = FindBlock(piece, begin, length);
        // Only a requested block is released. One that is already free or has data returns false
        // and is not counted.
        if (b < 0 || m_blocks[size_t(piece)][size_t(b)] != kRequested) return false;
        m_blocks[size_t(piece)][size_t(b)] = kFree;
        ++releases;
        return true;
    }
    void DiscardUnfinishedPiece(int32_t piece) override {
        if (piece < 0 || piece >= GetPieceCount() || !IsPieceMissing(states[size_t(piece)])) return;
        std::vector<uint8_t>& map = m_blocks[size_t(piece)];
        // Two cases end here: a full piece that waits for its check, and an empty map, for which
        // all_of is true as well.
        if (std::all_of(map.begin(), map.end(), [](uint8_t s) { return s == kHasData; })) return;
        std::memset(Bytes().data() + int64_t(piece) * m_pieceLength, 0,
                    size_t(PieceLengthOf(piece)));
        // Blocks still on their way are forgotten too: written now, they get kNoSuchBlock until a
        // pick builds the map anew.
        map.clear();
        ++discards;
    }
    bool IsRequestValid(int32_t piece, int32_t begin, int32_t length) const override {
        // The sum is made in 64 bits so that a large begin and length cannot overflow. A length of
        // 0 passes.
        return piece >= 0 && piece < GetPieceCount() && begin >= 0 && length >= 0 &&
               int64_t(begin) + length <= GetPieceLength(piece) && IsPieceServable(piece) &&
               length <= 65536;
    }
    BlockWriteResult WriteBlock(const char* data, int32_t piece, int32_t begin, int32_t length,
                                int32_t) override {
        // Counts every call, refused and forced ones included.
        ++writes;
        // A forced result returns before anything is stored, even when it is kStored.
        if (forcedWriteResult) return *forcedWriteResult;
        // The piece must have a map, but the block itself need not have been requested: a free one
        // is taken too.
        const int32_t b = FindBlock(piece, begin, length);
        if (b < 0) return BlockWriteResult::kNoSuchBlock;
        // A piece settled by RunVerifications has lost its map and already ended above as
        // kNoSuchBlock. This catches a had piece whose map remains, as when MarkHave is used on a
        // partly fetched one.
        if (!IsPieceMissing(states[size_t(piece)])) return BlockWriteResult::kUnexpected;
        std::vector<uint8_t>& map = m_blocks[size_t(piece)];
        if (map[size_t(b)] == kHasData) return BlockWriteResult::kUnexpected;
        std::memcpy(Bytes().data() + int64_t(piece) * m_pieceLength + begin, data, size_t(length));
        map[size_t(b)] = kHasData;
        if (std::all_of(map.begin(), map.end(), [](uint8_t s) { return s == kHasData; })) {
            // Queued before the hook is called, so that the check it asks for finds the piece.
            // Until then the state stays missing.
            m_pendingChecks.push_back(piece);
            if (requestCheck) requestCheck();
        }
        return BlockWriteResult::kStored;
    }
    BlockReadResult ReadBlock(int32_t piece, int32_t begin, int32_t length, int32_t,
                              char* destination) override {
        ++reads;
        // A forced result leaves the destination untouched, even when it is kDone.
        if (forcedReadResult) return *forcedReadResult;
        if (!IsPieceServable(piece) || !IsRequestValid(piece, begin, length))
            return BlockReadResult::kNotServable;
        std::memcpy(destination, Bytes().data() + int64_t(piece) * m_pieceLength + begin,
                    size_t(length));
        return BlockReadResult::kDone;
    }

    // Pieces still on their way into the cache; each ask is recorded.
    bool WaitsForRead(int32_t piece, int32_t) override {
        // Recorded whatever the answer, so a test can also see asks for pieces that were ready.
        readWaits.push_back(piece);
        return unreadPieces.count(piece) != 0;
    }
    void ReadAhead(int32_t piece, int32_t) override { readsAhead.push_back(piece); }

    // --- knobs and counters for tests ---
    std::set<int32_t> unreadPieces;
    std::vector<int32_t> readWaits;
    std::vector<int32_t> readsAhead;
    // One entry per piece; GetPieceCount is its size, so tests may change entries but must not
    // resize it, as the block maps and availability were sized with it.
    std::vector<PieceState> states;
    std::vector<int32_t> availability;
    bool backlogLow = true;
    // While set, these answer every write or read; reset them to get the real behaviour back.
    std::optional<BlockWriteResult> forcedWriteResult;
    std::optional<BlockReadResult> forcedReadResult;
    int writes = 0, reads = 0, releases = 0, goodPieces = 0, badPieces = 0, discards = 0;
    int picks = 0;  // PickRequest calls
    std::function<void(int32_t piece, bool good)> onVerified;
    std::function<void()> requestCheck;

private:
    // The number of piece hashes in one group.
    static constexpr size_t kGroup = 50;
    std::string GroupHashes(int32_t group) const {
        std::string all;
        // The last group holds what is left: of 120 hashes, group 2 has 20.
        for (size_t i = size_t(group) * kGroup;
             i < m_hashes.size() && i < (size_t(group) + 1) * kGroup; ++i)
            all += m_hashes[i];
        return all;
    }
    int32_t PieceLengthOf(int32_t piece) const {
        // Has no range check of its own: past the last piece the result is zero or negative, which
        // is why GetPieceLength tests the number first.
        return int32_t(std::min<int64_t>(m_pieceLength, m_total - int64_t(piece) * m_pieceLength));
    }
    void SetHad(int32_t piece, bool had) {
        PieceState& s = states[size_t(piece)];
        // Keeps the priority and drops every other flag, so a failed piece returns to the picker
        // with the priority it had.
        s = PieceState(s & piece_state::kPriorityMask);
        if (had) s |= piece_state::kHave | piece_state::kServable;
    }
    std::vector<uint8_t>& BlockMap(int32_t p) {
        std::vector<uint8_t>& map = m_blocks[size_t(p)];
        // GetBlockCount is at least 1, so a map that has been made is never empty and the test
        // above cannot mistake it for a missing one.
        if (map.empty()) map.assign(size_t(GetBlockCount(p)), kFree);
        return map;
    }
    bool IsCheckPending(int32_t p) const {
        return std::find(m_pendingChecks.begin(), m_pendingChecks.end(), p) !=
               m_pendingChecks.end();
    }
    void Fill(BlockRequest& block, int32_t piece, int32_t index, bool duplicate) {
        block.piece = piece;
        block.begin = index * kBlockSize;
        // The last block of a piece may be shorter than kBlockSize.
        block.length = std::min(kBlockSize, PieceLengthOf(piece) - block.begin);
        block.duplicate = duplicate;
    }
    // The block index of an exact block of a piece with a block map; -1 otherwise.
    int32_t FindBlock(int32_t piece, int32_t begin, int32_t length) {
        // A begin inside a block is refused, as is anything that reaches past the piece.
        if (piece < 0 || piece >= GetPieceCount() || begin < 0 || length <= 0 ||
            begin % kBlockSize != 0 || int64_t(begin) + length > PieceLengthOf(piece))
            return -1;
        if (m_blocks[size_t(piece)].empty()) return -1;
        const int32_t b = begin / kBlockSize;
        // The length must be exactly that of the block, so neither part of a block nor two joined
        // ones match.
        if (length != std::min(kBlockSize, PieceLengthOf(piece) - begin)) return -1;
        return b;
    }

    // The storage's bytes: a copy of m_source (the content, when every piece
    // is had) or zeros, made on first use.
    std::string& Bytes() const {
        if (!m_made) {
            // m_source is read only here, so the caller's content is no longer needed once the
            // copy is made.
            m_data = m_source ? *m_source : std::string(size_t(m_total), '\0');
            m_made = true;
        }
        return m_data;
    }

    int32_t m_pieceLength;
    int64_t m_total;
    const std::string* m_source;
    mutable std::string m_data;
    mutable bool m_made = false;
    std::vector<std::string> m_hashes;
    std::vector<std::vector<uint8_t>> m_blocks;
    std::vector<int32_t> m_pendingChecks;
    bool m_grouped = false;
    // One flag per group, empty until MakeGrouped; m_grouped has to be tested before it is
    // indexed.
    std::vector<bool> m_groupKnown;
};

}  // namespace peertest
