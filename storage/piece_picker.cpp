// The picker: the availability buckets of the missing pieces and the choice
// of the next 16 KiB block to ask a peer for.
//
// Bucket 0 holds every missing piece; bucket k (k >= 1) the missing pieces
// that exactly k connected peers have. Each bucket keeps its pieces in three
// sections, low, normal, high; the scans below run from a bucket's end, so
// they meet high pieces first. Positions arrays make every move O(1): a
// removal swaps the bucket's last entry into the hole, and a section move is
// at most one swap per section boundary.
#include "storage/piece_picker.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "platform/random.h"
#include "storage/bit_field.h"
#include "storage/piece_blocks.h"

namespace {

constexpr int32_t kInitialBuckets = 10;
// Below this many complete wanted pieces the picker keeps a peer on the
// pieces it started first, so that something can be shared early.
constexpr int32_t kEarlyPieceCount = 3;

PieceState Priority(PieceState s) {
    return s & piece_state::kPriorityMask;
}
bool IsHigh(PieceState s) {
    return Priority(s) == piece_state::kPriorityHigh;
}

// Fisher-Yates over v[first, last).
void ShuffleRange(std::vector<int32_t>& v, size_t first, size_t last) {
    for (size_t i = first + 1; i < last; ++i) {
        const size_t j = first + platform::RandBelow(static_cast<uint32_t>(i - first + 1));
        std::swap(v[i], v[j]);
    }
}

void EraseAt(std::vector<int32_t>& v, size_t i) {
    v.erase(v.begin() + static_cast<ptrdiff_t>(i));
}

void AppendOnce(std::vector<int32_t>& v, int32_t piece) {
    if (std::find(v.begin(), v.end(), piece) == v.end()) v.push_back(piece);
}

}  // namespace

// --- Picking data ------------------------------------------------------------

void CPiecePicker::Build() {
    const auto count = static_cast<size_t>(m_store.GetPieceCount());
    // Ten buckets, made when the first piece goes into one: a complete task
    // never needs them.
    m_bucketCount = kInitialBuckets;
    m_buckets.clear();
    m_availability.assign(count, 0);
    m_availabilityPositions.assign(count, -1);
    m_wantedPositions.assign(count, -1);
}

void CPiecePicker::Free() {
    m_bucketCount = 0;
    std::vector<PieceBucket>().swap(m_buckets);
    std::vector<int16_t>().swap(m_availability);
    std::vector<int32_t>().swap(m_availabilityPositions);
    std::vector<int32_t>().swap(m_wantedPositions);
}

void CPiecePicker::RebuildBuckets() {
    for (int32_t k = 0; k < m_store.GetPieceCount(); ++k) {
        if (IsPieceMissing(m_states[static_cast<size_t>(k)])) {
            AddPieceToBuckets(k);
        } else {
            RemovePieceFromBuckets(k);
        }
    }
    ShuffleWantedBucket();
}

// --- Buckets -----------------------------------------------------------------

int32_t& CPiecePicker::BucketPosition(int32_t bucket, int32_t piece) {
    auto& positions = bucket == 0 ? m_wantedPositions : m_availabilityPositions;
    return positions[static_cast<size_t>(piece)];
}

const PieceBucket CPiecePicker::kNoBucket;

void CPiecePicker::MakeBuckets() {
    m_buckets.resize(static_cast<size_t>(m_bucketCount));
}

void CPiecePicker::ResizeBuckets(int32_t count) {
    m_bucketCount = count;
    if (!m_buckets.empty()) m_buckets.resize(static_cast<size_t>(count));
}

void CPiecePicker::PopBucket() {
    --m_bucketCount;
    if (!m_buckets.empty()) m_buckets.pop_back();
}

void CPiecePicker::SwapInBucket(int32_t bucket, int32_t a, int32_t b) {
    if (a == b) return;
    int32_t& pa = BucketPosition(bucket, a);
    int32_t& pb = BucketPosition(bucket, b);
    auto& pieces = MadeBucket(bucket).pieces;
    std::swap(pieces[static_cast<size_t>(pa)], pieces[static_cast<size_t>(pb)]);
    std::swap(pa, pb);
}

void CPiecePicker::InsertIntoBucket(int32_t bucket, int32_t piece) {
    if (bucket >= GetBucketCount()) ResizeBuckets(bucket + 1);
    int32_t& position = BucketPosition(bucket, piece);
    if (position != -1) return;
    auto& pieces = MadeBucket(bucket).pieces;
    position = static_cast<int32_t>(pieces.size());
    pieces.push_back(piece);
    RepositionInBucket(bucket, piece);
}

void CPiecePicker::RepositionInBucket(int32_t bucket, int32_t piece) {
    PieceBucket& b = MadeBucket(bucket);
    auto at = [&b](int32_t i) { return b.pieces[static_cast<size_t>(i)]; };
    const int32_t n = static_cast<int32_t>(b.pieces.size());
    int32_t& s1 = b.normalStart;
    int32_t& s2 = b.highStart;
    const int32_t e = BucketPosition(bucket, piece);
    assert(e >= 0 && e < n && at(e) == piece);
    // A removal moves the last piece into the gap before its section marks
    // are put right, so a mark may stand one past the end here.
    assert(s1 <= n && s2 <= n && (s1 == -1 || s2 == -1 || s1 <= s2));

    switch (Priority(m_states[static_cast<size_t>(piece)])) {
        case piece_state::kPriorityNormal:
            if (s1 == -1) s1 = s2 != -1 ? s2 : n;
            if (e < s1) {
                --s1;  // becomes the first normal piece
                SwapInBucket(bucket, piece, at(s1));
            } else if (s2 != -1 && e >= s2) {
                SwapInBucket(bucket, piece, at(s2));  // becomes the last normal piece
                ++s2;
            }
            break;
        case piece_state::kPriorityHigh:
            if (s2 == -1) s2 = n;
            if (s1 != -1) {
                if (e >= s1 && e < s2) {
                    --s2;
                    SwapInBucket(bucket, piece, at(s2));
                } else if (e < s1) {
                    // Through the normal section: its last piece lands among
                    // the low ones and moves back up in turn.
                    --s2;
                    const int32_t y = at(s2);
                    SwapInBucket(bucket, piece, y);
                    RepositionInBucket(bucket, y);
                }
            } else if (e < s2) {
                --s2;
                SwapInBucket(bucket, piece, at(s2));
            }
            break;
        default:  // low
            if (s1 == -1 || e < s1) {
                if (s2 != -1 && e >= s2) {
                    SwapInBucket(bucket, piece, at(s2));
                    ++s2;
                }
            } else if (s2 == -1 || e < s2) {
                SwapInBucket(bucket, piece, at(s1));
                ++s1;
            } else {
                // In the high section with a normal section between: the first
                // normal piece lands among the high ones and moves back.
                const int32_t x = at(s1);
                SwapInBucket(bucket, piece, x);
                ++s1;
                RepositionInBucket(bucket, x);
            }
            break;
    }
}

bool CPiecePicker::RemoveFromBucket(int32_t bucket, int32_t piece) {
    if (bucket < 0 || bucket >= GetBucketCount() || m_buckets.empty()) return false;
    const int32_t position = BucketPosition(bucket, piece);
    PieceBucket& b = m_buckets[static_cast<size_t>(bucket)];
    const int32_t n = static_cast<int32_t>(b.pieces.size());
    // The availability position of a piece names its place in whichever
    // bucket holds it; refuse the call for any other bucket.
    if (position < 0 || position >= n || b.pieces[static_cast<size_t>(position)] != piece) {
        return false;
    }
    const PieceState priority = Priority(m_states[static_cast<size_t>(piece)]);
    if (priority == piece_state::kPriorityHigh && b.highStart >= n - 1) b.highStart = -1;
    if (priority == piece_state::kPriorityNormal) {
        if (b.highStart == -1 ? b.normalStart >= n - 1 : b.normalStart + 1 == b.highStart) {
            b.normalStart = -1;
        }
    }
    const int32_t last = b.pieces.back();
    SwapInBucket(bucket, piece, last);
    b.pieces.pop_back();
    BucketPosition(bucket, piece) = -1;
    if (last != piece) RepositionInBucket(bucket, last);
    if (bucket > 0 && b.pieces.empty() && bucket == GetBucketCount() - 1) PopBucket();
    return true;
}

void CPiecePicker::AddPieceToBuckets(int32_t piece) {
    if (m_bucketCount == 0) return;  // closed: no picking data
    const int16_t a = m_availability[static_cast<size_t>(piece)];
    if (a > 0) InsertIntoBucket(a, piece);
    InsertIntoBucket(0, piece);
    m_store.SetWantedMissingCount(static_cast<int32_t>(GetBucket(0).pieces.size()));
}

void CPiecePicker::RemovePieceFromBuckets(int32_t piece) {
    if (m_bucketCount == 0) return;
    const int16_t a = m_availability[static_cast<size_t>(piece)];
    if (a > 0 && a < GetBucketCount()) RemoveFromBucket(a, piece);
    RemoveFromBucket(0, piece);
    m_store.SetWantedMissingCount(static_cast<int32_t>(GetBucket(0).pieces.size()));
}

void CPiecePicker::UpdatePickerPiece(int32_t piece) {
    if (!m_store.IsOpen()) return;
    if (IsPieceMissing(m_states[static_cast<size_t>(piece)])) {
        AddPieceToBuckets(piece);
    } else {
        RemovePieceFromBuckets(piece);
    }
}

void CPiecePicker::ShuffleWantedBucket() {
    if (m_buckets.empty()) return;  // closed, or no piece missing yet
    PieceBucket& b = m_buckets[0];
    const size_t n = b.pieces.size();
    const size_t high = b.highStart == -1 ? n : static_cast<size_t>(b.highStart);
    const size_t normal = b.normalStart == -1 ? high : static_cast<size_t>(b.normalStart);
    ShuffleRange(b.pieces, 0, normal);
    ShuffleRange(b.pieces, normal, high);
    ShuffleRange(b.pieces, high, n);
    for (size_t i = 0; i < n; ++i) {
        m_wantedPositions[static_cast<size_t>(b.pieces[i])] = static_cast<int32_t>(i);
    }
}

// --- Availability ------------------------------------------------------------

void CPiecePicker::MoveToAvailabilityBucket(int32_t piece, int32_t from, int32_t to) {
    if (from > 0) RemoveFromBucket(from, piece);
    if (to > 0) InsertIntoBucket(to, piece);
}

void CPiecePicker::OnPeerHasPiece(int32_t piece) {
    if (!m_store.IsOpen() || piece < 0 || piece >= m_store.GetPieceCount()) return;
    int16_t& a = m_availability[static_cast<size_t>(piece)];
    if (a == INT16_MAX) return;
    if (BucketPosition(0, piece) != -1) MoveToAvailabilityBucket(piece, a, a + 1);
    ++a;
}

void CPiecePicker::OnPeerLostPiece(int32_t piece) {
    if (!m_store.IsOpen() || piece < 0 || piece >= m_store.GetPieceCount()) return;
    int16_t& a = m_availability[static_cast<size_t>(piece)];
    if (a <= 0) return;  // nobody had it: nothing to take back
    if (BucketPosition(0, piece) != -1) MoveToAvailabilityBucket(piece, a, a - 1);
    --a;
}

void CPiecePicker::AddPeerBitField(const CBitField& bits) {
    if (!m_store.IsOpen()) return;
    // Bucket 0 order decides the order in the availability buckets; moving
    // pieces between those leaves bucket 0 as it is.
    for (const int32_t p : GetBucket(0).pieces) {
        if (!bits.Test(p)) continue;
        const int16_t a = m_availability[static_cast<size_t>(p)];
        if (a < INT16_MAX) MoveToAvailabilityBucket(p, a, a + 1);
    }
    const int32_t count = std::min(m_store.GetPieceCount(), bits.GetCount());
    for (int32_t p = 0; p < count; ++p) {
        int16_t& a = m_availability[static_cast<size_t>(p)];
        if (bits.Test(p) && a < INT16_MAX) ++a;
    }
}

void CPiecePicker::RemovePeerBitField(const CBitField& bits) {
    if (!m_store.IsOpen()) return;
    for (const int32_t p : GetBucket(0).pieces) {
        const int16_t a = m_availability[static_cast<size_t>(p)];
        if (bits.Test(p) && a > 0) MoveToAvailabilityBucket(p, a, a - 1);
    }
    const int32_t count = std::min(m_store.GetPieceCount(), bits.GetCount());
    for (int32_t p = 0; p < count; ++p) {
        int16_t& a = m_availability[static_cast<size_t>(p)];
        if (bits.Test(p) && a > 0) --a;
    }
}

bool CPiecePicker::HasWantedPiece(const CBitField& bits) const {
    // While a file is in error nothing more is fetched (it would only fail).
    if (m_bucketCount == 0 || m_store.HasFileFault()) return false;
    const auto& wanted = GetBucket(0).pieces;
    return std::any_of(wanted.begin(), wanted.end(), [&bits](int32_t p) { return bits.Test(p); });
}

int32_t CPiecePicker::GetPieceAvailability(int32_t piece) const {
    if (!m_store.IsOpen() || piece < 0 || piece >= m_store.GetPieceCount()) return 0;
    return m_availability[static_cast<size_t>(piece)];
}

int32_t CPiecePicker::GetAvailability() const {
    if (!m_store.IsOpen() || m_store.GetPieceCount() == 0 || m_bucketCount == 0) return 0;
    int64_t sum = 0, held = 0, looked = 0;
    auto count = [&](int32_t p) {
        const int16_t a = m_availability[static_cast<size_t>(p)];
        sum += a;
        held += a != 0 ? 1 : 0;
        ++looked;
    };
    const auto& missing = GetBucket(0).pieces;
    if (!missing.empty()) {
        for (const int32_t p : missing) count(p);
    } else {
        for (int32_t p = 0; p < m_store.GetPieceCount(); ++p) count(p);
    }
    return static_cast<int32_t>(held == looked ? sum * 100 / looked : held * 100 / looked);
}

// --- Block selection ---------------------------------------------------------

void CPiecePicker::TakeBlock(int32_t piece, CPieceBlocks* blocks, int32_t block,
                             BlockChoice& choice) {
    m_store.SetPieceStatus(piece, piece_state::kDownloading);
    blocks->SetState(block, CPieceBlocks::kRequested);
    choice.piece = piece;
    choice.blocks = blocks;
    choice.block = block;
}

bool CPiecePicker::SelectBlock(const CBitField& bits, int32_t lastPiece, BlockChoice& choice) {
    choice = BlockChoice{};
    if (!m_store.IsOpen() || m_store.HasFileFault()) return false;
    auto state = [this](int32_t p) { return m_states[static_cast<size_t>(p)]; };
    auto missing = [&](int32_t p) { return IsPieceMissing(state(p)); };

    // Takes the first free block of a piece; false when it has none.
    auto takeFirstFree = [&](int32_t p, CPieceBlocks* blocks) {
        const int32_t free = blocks->FindFirstFree();
        if (free < 0) return false;
        TakeBlock(p, blocks, free, choice);
        return true;
    };
    // Moves `i` to the next entry of a list that is missing and that the peer
    // has; entries no longer missing leave the list on the way.
    auto nextOffered = [&](std::vector<int32_t>& list, size_t& i) {
        while (i < list.size()) {
            const int32_t p = list[i];
            if (!missing(p)) {
                EraseAt(list, i);
            } else if (!bits.Test(p)) {
                ++i;
            } else {
                return true;
            }
        }
        return false;
    };

    // 1. Keep a peer on the piece it was given last.
    if (lastPiece >= 0 && lastPiece < m_store.GetPieceCount() && bits.Test(lastPiece) &&
        missing(lastPiece)) {
        CPieceBlocks* blocks = m_store.GetBlockMap(lastPiece);
        if (blocks != nullptr && takeFirstFree(lastPiece, blocks)) return true;
    }

    // 2. The first pieces of the download, finished before anything new.
    int32_t fullyRequested[kEarlyPieceCount];
    int32_t fullCount = 0;
    for (size_t i = 0; fullCount < kEarlyPieceCount && nextOffered(m_earlyList, i);) {
        const int32_t p = m_earlyList[i];
        CPieceBlocks* blocks = m_store.GetBlockMap(p);
        if (blocks == nullptr) return takeFirstFree(p, m_store.CreateBlockMap(p));
        if (blocks->IsComplete()) {
            EraseAt(m_earlyList, i);
            continue;
        }
        if (IsSingleSource(p) && blocks->FindFirstRequested() >= 0) {
            ++i;
            continue;
        }
        if (takeFirstFree(p, blocks)) return true;
        fullyRequested[fullCount++] = p;
        ++i;
    }
    if (fullCount == kEarlyPieceCount) {
        const int32_t p = fullyRequested[platform::RandBelow(kEarlyPieceCount)];
        CPieceBlocks* blocks = m_store.GetBlockMap(p);
        const int32_t block = blocks->PickRandomRequested();
        if (block >= 0) {
            choice.duplicate = true;
            TakeBlock(p, blocks, block, choice);
            return true;
        }
    }

    // 3. Partly downloaded pieces whose requests were withdrawn.
    for (size_t i = 0; nextOffered(m_interruptedList, i);) {
        const int32_t p = m_interruptedList[i];
        EraseAt(m_interruptedList, i);
        CPieceBlocks* blocks = m_store.GetBlockMap(p);
        if (blocks != nullptr && !blocks->IsComplete() && takeFirstFree(p, blocks)) return true;
    }

    // 4. A new piece, rarest first; a high-priority one ends the search, and
    // once any candidate is found only high-priority entries are looked at.
    int32_t chosen = -1;
    bool highFound = false;
    for (int32_t k = 1; k < GetBucketCount() && !highFound; ++k) {
        const auto& pieces = GetBucket(k).pieces;
        for (size_t i = pieces.size(); i-- > 0;) {
            const int32_t p = pieces[i];
            const bool high = IsHigh(state(p));
            if (chosen != -1 && !high) break;
            if (!bits.Test(p) || GetPieceStatus(state(p)) != piece_state::kMissing) continue;
            const CPieceBlocks* blocks = m_store.GetBlockMap(p);
            if (blocks != nullptr && blocks->IsComplete()) continue;
            if (high) {
                chosen = p;
                highFound = true;
                break;
            }
            if (chosen == -1) chosen = p;
        }
    }

    // 5. Pieces other peers are downloading: one with a free block, else the
    // fully requested ones as duplicate candidates.
    std::vector<int32_t> started;
    const bool newHighPiece = highFound;
    for (int32_t k = 1; k < GetBucketCount() && !newHighPiece; ++k) {
        const auto& pieces = GetBucket(k).pieces;
        for (size_t i = pieces.size(); i-- > 0;) {
            const int32_t p = pieces[i];
            const bool high = IsHigh(state(p));
            // Once a candidate or a started high piece is known only high
            // pieces matter, and the rest of this bucket holds none.
            if ((chosen != -1 || highFound) && !high) break;
            if (!bits.Test(p) || GetPieceStatus(state(p)) != piece_state::kDownloading) continue;
            // Someone is on it, and it takes no one else.
            if (IsSingleSource(p)) continue;
            if (high && !highFound) {
                highFound = true;
                chosen = -1;
                started.clear();
            } else if (chosen != -1) {
                continue;
            }
            const CPieceBlocks* blocks = m_store.GetBlockMap(p);
            if (blocks == nullptr) continue;
            if (blocks->FindFirstFree() >= 0) {
                chosen = p;
            } else if (blocks->FindFirstRequested() >= 0) {
                started.push_back(p);
            }
        }
        if (highFound && chosen != -1) break;
    }

    // 6. The choice: the candidate, else the fully requested pieces in a
    // random order. The order is drawn as the loop goes (a Fisher-Yates
    // shuffle that stops early), since the first piece nearly always yields.
    if (chosen != -1) {
        started.assign(1, chosen);
    } else if (started.empty()) {
        return false;
    }
    for (size_t i = 0; i < started.size(); ++i) {
        const size_t left = started.size() - i;
        if (left > 1) std::swap(started[i], started[i + platform::RandBelow(uint32_t(left))]);
        const int32_t p = started[i];
        CPieceBlocks* blocks = m_store.GetBlockMap(p);
        if (blocks == nullptr) blocks = m_store.CreateBlockMap(p);
        int32_t block = blocks->FindFirstFree();
        const bool duplicate = block < 0;
        if (duplicate) block = blocks->PickRandomRequested();
        if (block < 0) continue;
        choice.duplicate = duplicate;
        TakeBlock(p, blocks, block, choice);
        if (m_store.GetWantedCount() - m_store.GetWantedMissingCount() >= kEarlyPieceCount) {
            std::vector<int32_t>().swap(m_earlyList);
        } else {
            AppendOnce(m_earlyList, p);
        }
        return true;
    }
    return false;
}

bool CPiecePicker::PickRequest(const CBitField& bits, int32_t lastPiece, BlockRequest& request) {
    request = BlockRequest{};
    BlockChoice choice;
    if (!SelectBlock(bits, lastPiece, choice)) return false;
    request.piece = choice.piece;
    request.begin = choice.block * choice.blocks->GetBlockSize();
    request.length = choice.blocks->GetBlockLength(choice.block);
    request.duplicate = choice.duplicate;
    return true;
}

void CPiecePicker::SetSingleSource(int32_t piece, bool single) {
    if (single) {
        m_singleSource.insert(piece);
    } else {
        m_singleSource.erase(piece);
    }
}

bool CPiecePicker::FindRequestedBlock(int32_t piece, int32_t begin, int32_t length,
                                      CPieceBlocks*& blocks, int32_t& block) const {
    if (piece < 0 || piece >= m_store.GetPieceCount() || begin < 0 || length < 0) return false;
    if (static_cast<int64_t>(begin) + length > m_store.GetPieceLength(piece)) return false;
    if ((m_states[static_cast<size_t>(piece)] & piece_state::kHasBlockMap) == 0) return false;
    CPieceBlocks* map = m_store.GetBlockMap(piece);
    if (map == nullptr) return false;
    const int32_t index = map->GetBlockIndex(begin);
    if (index >= map->GetBlockCount()) return false;
    if (static_cast<int64_t>(index) * map->GetBlockSize() != begin ||
        map->GetBlockLength(index) != length) {
        return false;
    }
    blocks = map;
    block = index;
    return true;
}

bool CPiecePicker::ReleaseRequest(int32_t piece, int32_t begin, int32_t length) {
    CPieceBlocks* blocks = nullptr;
    int32_t block = -1;
    if (!FindRequestedBlock(piece, begin, length, blocks, block)) return false;
    if (GetPieceStatus(m_states[static_cast<size_t>(piece)]) != piece_state::kDownloading ||
        blocks->GetState(block) != CPieceBlocks::kRequested) {
        return false;
    }
    blocks->SetState(block, CPieceBlocks::kFree);
    if (blocks->IsEmpty()) {
        m_store.DropBlockMap(piece);  // nothing of it arrived: start afresh later
    } else if (blocks->FindFirstRequested() >= 0) {
        return true;  // other requests of the piece are still out
    } else {
        AppendOnce(m_interruptedList, piece);  // data kept, no request left
    }
    m_store.SetPieceStatus(piece, piece_state::kMissing);
    return true;
}
