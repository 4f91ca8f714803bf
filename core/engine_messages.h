#pragma once
// Codes of the messages the engine posts to the main window's sink
// (platform::CEventLoop::PostMessage). They cross threads, so they carry ids
// and values, never pointers.
#include <cstdint>

#include "platform/event_loop.h"

// wParam says what happened (EngineNotice); the data is the task's info hash
// where a task is meant.
inline constexpr uint32_t kEngineNotifyMessage = platform::WM_USER + 0x121;

// kEngineNotifyMessage's wParam.
enum EngineNotice : int64_t {
    kNotifyHashCheckEnded = 0,  // a hash check or a maker's hashing ended
    kNotifyDownloadComplete = 1,
    kNotifyTracker = 5,  // NAT-helper or external-address news (lParam: TrackerNotice)
};

// kNotifyTracker's lParam.
enum TrackerNotice : int64_t {
    kTrackerHelperConnected = 0,  // a UDP helper tracker connected
    // The WAN address a tracker reported changed (the data is the address, dotted).
    kTrackerWanAddressChanged = 1,
};
