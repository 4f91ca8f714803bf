#pragma once
// WMU_ENGINE_NOTIFY: the notices engine code and its workers post to the main
// window. They name a task by its info hash, never by pointer, so a notice
// that arrives after its task was deleted finds nothing and does nothing.
#include <cstdint>
#include <ctime>
#include <string>

#include "core/engine_messages.h"
#include "platform/event_loop.h"

// Posts a notice to the main loop's main-window sink (any thread); dropped
// when no main loop is installed.
void PostEngineNotify(EngineNotice code, const std::string& infoHash, int64_t lParam = 0);

// The log line of a tracker notice: the helper's connection with the local
// time (in Chinese for the "zh_cn" language, as UTF-8), or the new WAN address.
std::string FormatTrackerNotice(int64_t lParam, const std::string& wanAddress, time_t now,
                                const std::string& languageCode);

// The engine's part of handling a notice (the main window calls it from its
// message sink): runs the next queued hash check, adds a made torrent, shows
// the completion notice.
void HandleEngineNotify(const platform::Message& message);
