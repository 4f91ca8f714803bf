#pragma once
// What the tracker code needs of the running engine: our peer ids, the listen
// port, the slot auto-tuner's peer target and the local-address object.
#include "engine/tracker_host.h"

class CSlotAutoTuner;
class IEngineCoreServices;

class CEngineTrackerEnvironment : public ITrackerEnvironment {
public:
    // Both outlive the environment.
    CEngineTrackerEnvironment(IEngineCoreServices& core, const CSlotAutoTuner& tuner)
        : m_core(core), m_tuner(tuner) {}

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

private:
    IEngineCoreServices& m_core;
    const CSlotAutoTuner& m_tuner;
};
