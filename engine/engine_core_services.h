#pragma once
// What the engine's lower parts (a task's peer manager, the tracker
// environment) need of the running engine core: who we are and the UDP
// endpoint. The core implements it and hands itself to them (the peer
// manager through its task's services), so those parts never include the
// engine that makes them. Engine thread only.
#include "core/encoding.h"

class CUdpEndpoint;
struct ChatIdentity;

class IEngineCoreServices {
public:
    virtual ~IEngineCoreServices() = default;

    virtual const PeerId& GetOwnPeerId() = 0;
    virtual const PeerId& GetAltPeerId() const = 0;
    // Who we are in every task's chat room; lives as long as the core.
    virtual const ChatIdentity& GetChatIdentity() = 0;
    // Null while the endpoint is closed.
    virtual CUdpEndpoint* GetUdpEndpoint() const = 0;
};
