/*
 * Holds the shared engine pointer without owning it, and compares peer ids with that engine's own.
 */
#include "peer/peer_services.h"

#include <cstring>

namespace {
IPeerEngine* g_peerEngine = nullptr;
}

IPeerEngine* GetPeerEngine() {
    return g_peerEngine;
}

void SetPeerEngine(IPeerEngine* engine) {
    g_peerEngine = engine;
}

bool IsOwnPeerId(const uint8_t* id) {
    IPeerEngine* engine = g_peerEngine;
    // With no engine set, no id matches and `id` is not read.
    return engine && std::memcmp(engine->GetOwnPeerId().data(), id, kPeerIdSize) == 0;
}
