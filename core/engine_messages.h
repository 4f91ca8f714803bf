#pragma once
// Codes of the messages the engine posts to the main window's sink
// (platform::CEventLoop::PostMessage). They cross threads, so they carry ids
// and values, never pointers.
#include <cstdint>

#include "platform/event_loop.h"

// wParam says what happened: 0 a hash check ended (lParam the task), 1 a task
// completed, 5 NAT-helper or external-address news (lParam 1: the address a
// tracker reported changed).
inline constexpr uint32_t WMU_ENGINE_NOTIFY = platform::WM_USER + 0x121;
