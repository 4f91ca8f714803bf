/*
 * Packs a notice code, a number and an info hash into one main-loop message, looking the loop up
 * on each call.
 */
#include "engine/engine_notify_post.h"

#include "platform/event_loop.h"

void PostEngineNotify(EngineNotice code, const std::string& infoHash, int64_t lParam) {
    if (platform::CEventLoop* loop = platform::MainLoop()) {
        loop->PostMessage(kEngineNotifyMessage, code, lParam, infoHash);
    }
}
