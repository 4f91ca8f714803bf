/*
 * Tallies where each piece turns up while walking the buckets, then holds the tallies against what
 * the store says of each piece. Bucket 0 must list every missing piece exactly once, and bucket k
 * above 0 the missing pieces whose availability is k. Within a bucket the pieces lie in the order
 * low, normal, high, split by two start indexes. The first breach ends the check, and its numbers
 * go into the failure text.
 */
#pragma once
// Checks the picker's buckets of an open store against the piece states and
// the availability counts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "storage/piece_store.h"

namespace picker_fixture {

inline ::testing::AssertionResult BucketsAreSound(const CPieceStore& store) {
    const int32_t count = store.GetPieceCount();
    const int32_t buckets = store.GetPicker().GetBucketCount();
    if (buckets < 1) return ::testing::AssertionFailure() << "no buckets";
    // inWanted counts a piece's entries in bucket 0; inAvailability holds the one other bucket it
    // was seen in, or -1 for none.
    std::vector<int> inWanted(static_cast<size_t>(count), 0);
    std::vector<int> inAvailability(static_cast<size_t>(count), -1);
    for (int32_t k = 0; k < buckets; ++k) {
        const PieceBucket& b = store.GetPicker().GetBucket(k);
        const auto n = static_cast<int32_t>(b.pieces.size());
        const int32_t s1 = b.normalStart, s2 = b.highStart;
        // A start of -1 marks an empty section, which then begins where the next one does. With n
        // = 5, starts -1 and 3 make 0-2 low and 3-4 high; starts 2 and -1 make 0-1 low and 2-4
        // normal.
        const int32_t highBegin = s2 == -1 ? n : s2;
        const int32_t normalBegin = s1 == -1 ? highBegin : s1;
        // A start must point at a real entry, so an empty section has to be written as -1, never
        // as n or as the next section's start.
        if (s1 < -1 || s1 >= n || s2 < -1 || s2 >= n || (s1 != -1 && s1 >= highBegin)) {
            return ::testing::AssertionFailure()
                   << "bucket " << k << ": starts " << s1 << "," << s2 << " of " << n;
        }
        for (int32_t i = 0; i < n; ++i) {
            const int32_t p = b.pieces[static_cast<size_t>(i)];
            // Checked first because p indexes both tallies below.
            if (p < 0 || p >= count) return ::testing::AssertionFailure() << "bad piece " << p;
            const PieceState prio = store.GetPieceState(p) & piece_state::kPriorityMask;
            const PieceState section = i >= highBegin     ? piece_state::kPriorityHigh
                                       : i >= normalBegin ? piece_state::kPriorityNormal
                                                          : piece_state::kPriorityLow;
            if (prio != section) {
                return ::testing::AssertionFailure() << "bucket " << k << ": piece " << p << " at "
                                                     << i << " in the wrong section";
            }
            if (!IsPieceMissing(store.GetPieceState(p))) {
                return ::testing::AssertionFailure() << "piece " << p << " is not missing";
            }
            if (k == 0) {
                ++inWanted[static_cast<size_t>(p)];
            } else {
                // Also catches a piece listed twice in the same bucket, since its first entry has
                // already set the tally.
                if (inAvailability[static_cast<size_t>(p)] != -1) {
                    return ::testing::AssertionFailure() << "piece " << p << " in two buckets";
                }
                inAvailability[static_cast<size_t>(p)] = k;
            }
        }
    }
    for (int32_t p = 0; p < count; ++p) {
        const bool missing = IsPieceMissing(store.GetPieceState(p));
        if (inWanted[static_cast<size_t>(p)] != (missing ? 1 : 0)) {
            return ::testing::AssertionFailure() << "piece " << p << " in bucket 0 "
                                                 << inWanted[static_cast<size_t>(p)] << " times";
        }
        const int32_t a = store.GetPicker().GetPieceAvailability(p);
        // A missing piece that no peer has belongs to bucket 0 alone.
        const int32_t expected = missing && a > 0 ? a : -1;
        if (inAvailability[static_cast<size_t>(p)] != expected) {
            return ::testing::AssertionFailure()
                   << "piece " << p << " of availability " << a << " in bucket "
                   << inAvailability[static_cast<size_t>(p)];
        }
    }
    if (store.GetWantedMissingCount() !=
        static_cast<int32_t>(store.GetPicker().GetBucket(0).pieces.size())) {
        return ::testing::AssertionFailure()
               << "wanted-missing count " << store.GetWantedMissingCount();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace picker_fixture
