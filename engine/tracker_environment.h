#pragma once
// What the tracker code needs of the running engine: our peer ids, the listen
// port, the slot auto-tuner's peer target and the local-address object.
#include "engine/tracker_host.h"

class CEngineTrackerEnvironment : public ITrackerEnvironment {
public:
    std::string GetOwnPeerId() const override;
    std::string GetAltPeerId() const override;
    bool IsOwnPeerId(const std::string& id) const override;
    uint16_t GetListenPort() const override;
    int GetConnectedPeersKept() const override;
    uint32_t GetLocalIp() const override;
    uint32_t GetReportedIp() const override;
    uint32_t GetGatewayIp() const override;
    void SetReportedIp(uint32_t ip) override;
    bool NeedsUdpTraversal() const override;
};
