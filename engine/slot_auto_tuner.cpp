/*
 * Each update runs in a fixed order: upload slots come from the rate table and then the settings,
 * and the connection limits are built on those final slot numbers before their own settings apply.
 * Both pairs end with the maximum raised to at least the kept value.
 */
#include "engine/slot_auto_tuner.h"

#include <algorithm>

#include "core/settings.h"

CSlotAutoTuner* g_slotAutoTuner = nullptr;

CSlotAutoTuner::CSlotAutoTuner() {
    slotTable = {
        {15360, {3, 5}},    {20480, {4, 8}},    {30720, {5, 10}},   {40960, {7, 12}},
        {51200, {8, 13}},   {61440, {10, 15}},  {71680, {12, 17}},  {81920, {14, 20}},
        {92160, {17, 24}},  {102400, {20, 29}}, {128000, {24, 35}}, {153600, {30, 46}},
        {204800, {35, 56}}, {256000, {45, 70}}, {409600, {60, 80}},
    };
    peerTable = {
        {10240, {30, 60}},
        {40960, {20, 40}},
        {81920, {30, 55}},
        {153600, {40, 60}},
    };
}

// The table must not be empty, as stepping back from end() needs a row. The bound is strict: a
// rate of 15359 gives {3, 5}, but exactly 15360 already gives {4, 8}.
const std::pair<int32_t, int32_t>& CSlotAutoTuner::Lookup(const Table& table, int64_t r) {
    auto it = table.upper_bound(r);
    if (it == table.end()) --it;
    return it->second;
}

void CSlotAutoTuner::Update(const Inputs& in) {
    if (!slotTable.empty()) {
        std::tie(uploadSlotsKept, uploadSlotsMax) = Lookup(slotTable, in.uploadRate);
    }
    // A setting of zero leaves the table's value in place.
    if (const int32_t v = SettingInt<Setting::UploadSlotsKept>()) uploadSlotsKept = v;
    if (const int32_t v = SettingInt<Setting::UploadSlotsMax>()) uploadSlotsMax = v;
    uploadSlotsMax = std::max(uploadSlotsMax, uploadSlotsKept);

    if (peerTable.empty()) {
        connectedPeersKept = 20;
        connectedPeersMax = 40;
    } else {
        std::tie(connectedPeersKept, connectedPeersMax) =
            Lookup(peerTable, std::max(in.downloadRate, in.uploadRate));
    }

    // Enough connections per torrent to fill the slots, shared among the
    // running tasks. 64-bit so a huge slot setting cannot overflow.
    int64_t a = int64_t{uploadSlotsKept} * 15 / 10;
    int64_t b = int64_t{uploadSlotsMax} * 15 / 10;
    // For 80 slots at most, b is 120, and four active tasks bring it to 30 each. With no tasks the
    // division is skipped.
    if (in.activeTasks != 0) {
        a /= static_cast<int64_t>(in.activeTasks);
        b /= static_cast<int64_t>(in.activeTasks);
    }
    a = std::max<int64_t>(a, 10);
    b = std::max<int64_t>(b, 20);
    // The cap is applied in 64 bits, before the cast can lose high bits.
    connectedPeersKept = static_cast<int32_t>(
        std::min<int64_t>(std::max<int64_t>(connectedPeersKept, a), INT32_MAX));
    connectedPeersMax =
        static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(connectedPeersMax, b), INT32_MAX));

    // Applied after the floors of 10 and 20, so a user's setting may go below them.
    if (const int32_t v = SettingInt<Setting::ConnectedPeersKept>()) connectedPeersKept = v;
    if (const int32_t v = SettingInt<Setting::ConnectedPeersMax>()) connectedPeersMax = v;
    connectedPeersMax = std::max(connectedPeersMax, connectedPeersKept);
}
