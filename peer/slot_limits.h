#pragma once
// The upload-slot and per-torrent connection limits, as the choking pass and
// the connect limits read them. The engine's slot auto-tuner derives them from
// the measured rates; tests hand in fixed values.
#include <cstdint>

class ISlotLimits {
public:
    virtual ~ISlotLimits() = default;
    // Upload slots to keep busy and at most to open, across all tasks.
    virtual int32_t GetUploadSlotsKept() const = 0;
    virtual int32_t GetUploadSlotsMax() const = 0;
    // Connections to keep and at most to hold, per torrent.
    virtual int32_t GetConnectedPeersKept() const = 0;
    virtual int32_t GetConnectedPeersMax() const = 0;
};
