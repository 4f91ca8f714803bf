/*
 * Both overloads move the notice into a loop's PostNotice; the second looks up the main loop
 * itself.
 */
#include "core/engine_notice.h"

#include "platform/event_loop.h"

void PostEngineNotice(platform::CEventLoop& loop, EngineNotice notice) {
    loop.PostNotice(std::move(notice));
}

bool PostEngineNotice(EngineNotice notice) {
    platform::CEventLoop* loop = platform::MainLoop();
    if (!loop) return false;
    loop->PostNotice(std::move(notice));
    return true;
}
