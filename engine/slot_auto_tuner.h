#pragma once
// Derives the upload-slot and per-torrent connection limits from the engine's
// transfer rates; non-zero user settings override what the tables give.
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "peer/slot_limits.h"

class CSlotAutoTuner : public ISlotLimits {
public:
    // What one recomputation reads: the connection manager's global rates
    // (bytes/s) and the length of the task manager's active list.
    struct Inputs {
        int64_t uploadRate = 0;
        int64_t downloadRate = 0;
        size_t activeTasks = 0;
    };

    CSlotAutoTuner();

    void Update(const Inputs& in);

    int32_t GetUploadSlotsKept() const override { return uploadSlotsKept; }
    int32_t GetUploadSlotsMax() const override { return uploadSlotsMax; }
    int32_t GetConnectedPeersKept() const override { return connectedPeersKept; }
    int32_t GetConnectedPeersMax() const override { return connectedPeersMax; }

    // Rate (bytes/s) -> (kept, max).
    using Table = std::map<int64_t, std::pair<int32_t, int32_t>>;
    Table slotTable;
    Table peerTable;

    int32_t uploadSlotsKept = 6;
    int32_t uploadSlotsMax = 8;
    int32_t connectedPeersKept = 20;
    int32_t connectedPeersMax = 40;

private:
    // The row of the smallest rate above r; the last row at or above the top.
    static const std::pair<int32_t, int32_t>& Lookup(const Table& table, int64_t r);
};

// The engine's one tuner while the core exists; null otherwise.
extern CSlotAutoTuner* g_slotAutoTuner;
