#pragma once
// Global upload slots and connections per torrent, derived from the measured
// rates and overridden by non-zero settings; read by the choking pass, the
// connect limits and the stream links.
//
// For now the values keep their start-up defaults and only the settings'
// overrides apply; the rate tables come with the choking pass that runs
// Update every 10 s.
#include <cstdint>

class CSlotAutoTuner {
public:
    void Update();

    int32_t uploadSlotsKept = 6;
    int32_t uploadSlotsMax = 8;
    int32_t connectedPeersKept = 20;
    int32_t connectedPeersMax = 40;
};

// The one tuner while the engine core exists; null otherwise.
extern CSlotAutoTuner* g_slotAutoTuner;
