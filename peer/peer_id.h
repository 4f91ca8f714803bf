#pragma once
// The engine's own peer id and the alternate id some trackers are sent, and
// the client name and version that a remote peer's id reveals.
#include <string>

#include "core/encoding.h"

// "exvn", version 1.1, "HALV", then ten random bytes in 0..254. The bytes come
// from the kernel's cryptographic source, so two instances started in the
// same second never share an id by construction.
PeerId GenerateOwnPeerId();

// "M3-4-2--" followed by twelve random bytes in 0..254, from the same source.
PeerId GenerateAltPeerId();

// The client name and version for display; "" for an all-zero id, "n/a" when
// no known layout matches. Bytes of the id are copied into the text as they
// are, so the text is not necessarily valid UTF-8.
std::string IdentifyClient(const PeerId& id);
