#pragma once
// The UDP endpoint's transport services over the connection manager: new reliable-UDP
// peer links from its pool, its total meters, the global upload limit and the IP filter.
#include "net/udp_endpoint.h"

class CConnectionManager;

class CUdpTransportAdapter : public IUdpTransportServices {
public:
    explicit CUdpTransportAdapter(CConnectionManager& manager) : m_manager(manager) {}

    // A peer link of the manager in reliable-UDP mode, marked connected.
    CUdpPacketSink* CreateUdpLink(CUdpEndpoint& endpoint) override;
    void CountUpload(uint32_t bytes) override;
    void CountDownload(uint32_t bytes) override;
    bool IsOverUploadLimit() override;
    bool IsBlocked(uint32_t address) override;

private:
    CConnectionManager& m_manager;
};
