#pragma once
// The engine's handling of the notices its code and workers post to the main
// window (core/engine_notice.h), called from the main loop's notice sink.
#include <ctime>
#include <string>

#include "core/engine_notice.h"

// The log lines of the tracker notices: the helper's connection with the
// local time (in Chinese for the "zh_cn" language, as UTF-8), and the new WAN
// address.
std::string FormatTrackerNotice(const HelperTrackerConnected& notice, time_t now,
                                const std::string& languageCode);
std::string FormatTrackerNotice(const WanAddressChanged& notice);

// Runs the next queued hash check and adds a made torrent, shows the
// completion notice, logs the tracker news, adds a fetched torrent. Without a
// task manager (the engine is gone) it only deletes a fetched torrent's file.
void HandleEngineNotify(const EngineNotice& notice);
