#pragma once
// The tracker tiers' real clients: HTTP announces over the engine's HTTP
// client, UDP announces over the engine's UDP endpoint (or over a socket of
// their own while the endpoint is closed), and the one-shot "stopped" requests
// that outlive their tasks. Engine thread only.
#include <functional>
#include <memory>
#include <string>

#include "engine/tracker_manager.h"
#include "engine/tracker_scheduler.h"

class CUdpEndpoint;

class CTrackerClientFactory : public ITrackerClientFactory {
public:
    // endpoint: the engine's UDP endpoint while it exists (may return null).
    explicit CTrackerClientFactory(std::function<CUdpEndpoint*()> endpoint);

    std::unique_ptr<IHttpTrackerClient> CreateHttpClient(CTrackerTier& tier) override;
    std::unique_ptr<IUdpTrackerClient> CreateUdpClient(CTrackerTier& tier) override;

    // For CTrackerScheduler::SetStopRequestFactory.
    static std::unique_ptr<IStopAnnounceRequest> NewStopRequest();
    // For CTrackerScheduler::SetUdpStopRequestFactory.
    static std::unique_ptr<IStopAnnounceRequest> NewUdpStopRequest(const std::string& announce);

private:
    std::function<CUdpEndpoint*()> m_endpoint;
};

// How long a "stopped" request may take before it is given up.
inline constexpr int kStopRequestLifetimeSeconds = 120;
