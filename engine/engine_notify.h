#pragma once
// WMU_ENGINE_NOTIFY: the notices engine code and its workers post to the main
// window. They name a task by its info hash, never by pointer, so a notice
// that arrives after its task was deleted finds nothing and does nothing.
#include <cstdint>
#include <string>

#include "platform/event_loop.h"

inline constexpr uint32_t WMU_ENGINE_NOTIFY = platform::WM_USER + 0x121;

// wParam codes.
inline constexpr int64_t kNotifyHashCheckEnded = 0;  // a hash check or a maker's hashing ended
inline constexpr int64_t kNotifyDownloadComplete = 1;
inline constexpr int64_t kNotifyTracker = 5;  // lParam 0: UDP helper connected, 1: address changed

// Posts a notice to the main loop's main-window sink (any thread); dropped
// when no main loop is installed.
void PostEngineNotify(int64_t code, const std::string& infoHash, int64_t lParam = 0);

// The engine's part of handling a notice (the main window calls it from its
// message sink): runs the next queued hash check, adds a made torrent, shows
// the completion notice.
void HandleEngineNotify(const platform::Message& message);
