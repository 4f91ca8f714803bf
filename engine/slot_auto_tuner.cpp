#include "engine/slot_auto_tuner.h"

#include <algorithm>

#include "core/settings.h"

CSlotAutoTuner* g_slotAutoTuner = nullptr;

void CSlotAutoTuner::Update() {
    if (!g_settings) return;
    if (const int32_t kept = g_settings->GetInt(Setting::UploadSlotsKept)) uploadSlotsKept = kept;
    if (const int32_t max = g_settings->GetInt(Setting::UploadSlotsMax)) uploadSlotsMax = max;
    uploadSlotsMax = std::max(uploadSlotsMax, uploadSlotsKept);
    if (const int32_t kept = g_settings->GetInt(Setting::ConnectedPeersKept)) {
        connectedPeersKept = kept;
    }
    if (const int32_t max = g_settings->GetInt(Setting::ConnectedPeersMax)) connectedPeersMax = max;
    connectedPeersMax = std::max(connectedPeersMax, connectedPeersKept);
}
