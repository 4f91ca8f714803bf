#pragma once
// kEngineNotifyMessage: the notices engine code and its workers post to the main
// window. They name a task by its info hash, never by pointer, so a notice
// that arrives after its task was deleted finds nothing and does nothing.
// Apart from their handling (engine/engine_notify.h), which reaches up to the
// task manager, so that the tasks and trackers that post stay below it.
#include <cstdint>
#include <string>

#include "core/engine_messages.h"

// Posts a notice to the main loop's main-window sink (any thread); dropped
// when no main loop is installed.
void PostEngineNotify(EngineNotice code, const std::string& infoHash, int64_t lParam = 0);
