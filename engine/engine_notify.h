#pragma once
// kEngineNotifyMessage: the engine's handling of the notices its code and
// workers post (engine/engine_notify_post.h) to the main window.
#include <cstdint>
#include <ctime>
#include <string>

#include "engine/engine_notify_post.h"
#include "platform/event_loop.h"

// The log line of a tracker notice: the helper's connection with the local
// time (in Chinese for the "zh_cn" language, as UTF-8), or the new WAN address.
std::string FormatTrackerNotice(int64_t lParam, const std::string& wanAddress, time_t now,
                                const std::string& languageCode);

// The engine's part of handling a notice (the main window calls it from its
// message sink): runs the next queued hash check, adds a made torrent, shows
// the completion notice.
void HandleEngineNotify(const platform::Message& message);
