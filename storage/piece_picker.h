#pragma once
// The picker of one piece store: how many connected peers have each piece,
// the buckets of missing pieces by that count, and the choice of the next
// block to ask a peer for (rarest first, the first pieces and interrupted
// ones finished first, end game, and one remote at a time for a piece that
// failed its check). Its data exists while the store is open.
//
// Engine thread only. It reads the store's piece states and block maps
// through IPickerStore and tells the store its wanted-missing count (the
// size of bucket 0) whenever that changes.
#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "storage/block_io.h"
#include "storage/piece_state.h"
#include "storage/piece_store_part.h"
#include "storage/storage_fault.h"

class CBitField;
class CPieceBlocks;

// What the picker needs of its piece store.
class IPickerStore {
public:
    virtual int32_t GetPieceCount() const = 0;
    virtual int32_t GetPieceLength(int32_t piece) const = 0;
    // One state byte per piece: the same vector for the store's lifetime
    // (the picker keeps a reference to it).
    virtual const std::vector<PieceState>& GetPieceStates() const = 0;
    // The picking data exists only while the store is open.
    virtual bool IsOpen() const = 0;
    // While a file is in error nothing is requested.
    virtual bool HasFileFault() const = 0;
    virtual int32_t GetWantedCount() const = 0;
    virtual int32_t GetWantedMissingCount() const = 0;
    // While open the picker keeps the count: bucket 0 holds every missing piece.
    virtual void SetWantedMissingCount(int32_t count) = 0;
    virtual CPieceBlocks* GetBlockMap(int32_t piece) const = 0;
    virtual CPieceBlocks* CreateBlockMap(int32_t piece) = 0;
    virtual void DropBlockMap(int32_t piece) = 0;
    // Bits 0-1 of the piece's state; the store calls UpdatePickerPiece back.
    virtual void SetPieceStatus(int32_t piece, PieceState status) = 0;

protected:
    ~IPickerStore() = default;
};

// The picker's bucket of missing pieces: low, normal and high sections, in
// that order; a start of -1 means the section is empty.
struct PieceBucket {
    std::vector<int32_t> pieces;
    int32_t normalStart = -1;
    int32_t highStart = -1;
};

class CPiecePicker : private CPieceStorePart<IPickerStore> {
public:
    explicit CPiecePicker(IPickerStore& store)
        : CPieceStorePart(store), m_states(store.GetPieceStates()) {}

    // The next block to ask a peer for (a BlockRequest) as the block map sees it.
    struct BlockChoice {
        int32_t piece = -1;
        CPieceBlocks* blocks = nullptr;
        int32_t block = -1;
        bool duplicate = false;
    };

    // Builds the picking data (empty buckets, no availability) when the
    // store opens; frees it when the store closes.
    void Build();
    void Free();

    // Into the bucket of its availability (when above 0) and bucket 0; the
    // wanted-missing count becomes the size of bucket 0.
    void AddPieceToBuckets(int32_t piece);
    void RemovePieceFromBuckets(int32_t piece);
    // While open: a missing piece is added, any other removed.
    void UpdatePickerPiece(int32_t piece);
    // Every piece of the store into (or out of) the buckets by its state,
    // then bucket 0 shuffled.
    void RebuildBuckets();
    void ShuffleWantedBucket();

    // What the peer code reports of a remote's pieces. Each changes the
    // availability counts itself and moves missing pieces between the
    // availability buckets. Nothing happens while the store is closed or for
    // an index outside the piece count.
    void OnPeerHasPiece(int32_t piece);              // a HAVE
    void OnPeerLostPiece(int32_t piece);             // the remote lost a piece it had
    void AddPeerBitField(const CBitField& bits);     // a new remote's pieces
    void RemovePeerBitField(const CBitField& bits);  // the remote is gone
    // The remote has a piece we want and lack (we are interested).
    bool HasWantedPiece(const CBitField& bits) const;
    // Connected peers that have the piece; 0 while closed.
    int32_t GetPieceAvailability(int32_t piece) const;
    // The task's availability figure: average copies x 100 over the missing
    // pieces when each is available from someone, else the percentage of
    // them that is (below 100). 0 while closed.
    int32_t GetAvailability() const;

    // The next block for a remote with these pieces whose last request was
    // for `lastPiece` (-1 at first). On true the block is requested and its
    // piece downloading; false when nothing can be asked of this remote.
    bool PickRequest(const CBitField& bits, int32_t lastPiece, BlockRequest& request);
    bool SelectBlock(const CBitField& bits, int32_t lastPiece, BlockChoice& choice);
    // One of our requests is withdrawn: the block is free again. False, and
    // nothing changed, when that block is not outstanding.
    bool ReleaseRequest(int32_t piece, int32_t begin, int32_t length);
    // The block that one of our requests (piece, begin, length) stands for.
    bool FindRequestedBlock(int32_t piece, int32_t begin, int32_t length, CPieceBlocks*& blocks,
                            int32_t& block) const;
    const std::vector<int32_t>& GetInterruptedList() const { return m_interruptedList; }
    // A partly downloaded piece read back from the status file.
    void AddInterruptedPiece(int32_t piece) { m_interruptedList.push_back(piece); }
    // The block maps are gone: no piece is interrupted any more.
    void ClearInterruptedList() { m_interruptedList.clear(); }
    const std::vector<int32_t>& GetEarlyList() const { return m_earlyList; }
    // A piece that failed its check is fetched again from one remote at a
    // time: no block of it goes to a second remote while one is on it, and
    // none as a duplicate. Each later failure then falls on one sender
    // alone, and an honest remote is not marked for another's bad blocks.
    void SetSingleSource(int32_t piece, bool single);
    bool IsSingleSource(int32_t piece) const { return m_singleSource.count(piece) != 0; }

    // Bucket 0 holds every missing piece, bucket k the missing pieces exactly
    // k connected peers have; each keeps low, normal and high sections.
    void InsertIntoBucket(int32_t bucket, int32_t piece);
    // False when the piece is not in that bucket.
    bool RemoveFromBucket(int32_t bucket, int32_t piece);
    void RepositionInBucket(int32_t bucket, int32_t piece);
    void SwapInBucket(int32_t bucket, int32_t a, int32_t b);
    void ResizeBuckets(int32_t count);
    void PopBucket();
    int32_t GetBucketCount() const { return m_bucketCount; }
    // The caller keeps `bucket` inside 0..count-1.
    const PieceBucket& GetBucket(int32_t bucket) const {
        return m_buckets.empty() ? kNoBucket : m_buckets[static_cast<size_t>(bucket)];
    }

private:
    int32_t& BucketPosition(int32_t bucket, int32_t piece);
    // The bucket, all of them made first if none is yet.
    PieceBucket& MadeBucket(int32_t bucket) {
        if (m_buckets.empty()) MakeBuckets();
        return m_buckets[static_cast<size_t>(bucket)];
    }
    void MakeBuckets();
    // What a bucket not made yet holds.
    static const PieceBucket kNoBucket;
    void MoveToAvailabilityBucket(int32_t piece, int32_t from, int32_t to);
    void TakeBlock(int32_t piece, CPieceBlocks* blocks, int32_t block, BlockChoice& choice);

    // The store's state bytes, read on every move between buckets.
    const std::vector<PieceState>& m_states;
    std::vector<int16_t> m_availability;
    // The buckets there are while the store is open (0 while closed), and
    // the buckets made: none until a piece first goes into one, then all.
    int32_t m_bucketCount = 0;
    std::vector<PieceBucket> m_buckets;
    std::vector<int32_t> m_availabilityPositions;
    std::vector<int32_t> m_wantedPositions;
    // Partly downloaded pieces with no request outstanding, finished first.
    std::vector<int32_t> m_interruptedList;
    // Pieces started while fewer than three wanted pieces are complete.
    std::vector<int32_t> m_earlyList;
    std::set<int32_t> m_singleSource;
};
