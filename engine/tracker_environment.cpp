/*
 * Answers the tracker code's questions about the running engine by forwarding each one to the
 * core, the slot auto-tuner, the connection manager or the local-address object. Nothing is stored
 * here, so an answer holds for the moment of the call. The connection manager and the
 * local-address object may be missing, so both are fetched and tested per call; without them the
 * result is 0, false or no action.
 */
#include "engine/tracker_environment.h"

#include "core/encoding.h"
#include "engine/engine_core_services.h"
#include "engine/slot_auto_tuner.h"
#include "net/connection_manager.h"
#include "net/local_address.h"

std::string CEngineTrackerEnvironment::GetOwnPeerId() const {
    return PeerIdToString(m_core.GetOwnPeerId());
}

std::string CEngineTrackerEnvironment::GetAltPeerId() const {
    return PeerIdToString(m_core.GetAltPeerId());
}

// We go by two ids, so a match with either one marks the peer as ourselves.
bool CEngineTrackerEnvironment::IsOwnPeerId(const std::string& id) const {
    return PeerIdEquals(m_core.GetOwnPeerId(), id) || PeerIdEquals(m_core.GetAltPeerId(), id);
}

uint16_t CEngineTrackerEnvironment::GetListenPort() const {
    CConnectionManager* connections = GetConnectionManager();
    return connections ? connections->GetListenPort() : 0;
}

int CEngineTrackerEnvironment::GetConnectedPeersKept() const {
    return m_tuner.GetConnectedPeersKept();
}

uint32_t CEngineTrackerEnvironment::GetLocalIp() const {
    CLocalAddress* local = GetLocalAddress();
    return local ? local->GetLocalIp() : 0;
}

uint32_t CEngineTrackerEnvironment::GetReportedIp() const {
    CLocalAddress* local = GetLocalAddress();
    return local ? local->GetReportedIp() : 0;
}

uint32_t CEngineTrackerEnvironment::GetGatewayIp() const {
    CLocalAddress* local = GetLocalAddress();
    return local ? local->GetGatewayIp() : 0;
}

void CEngineTrackerEnvironment::SetReportedIp(uint32_t ip) {
    if (CLocalAddress* local = GetLocalAddress()) local->SetReportedIp(ip);
}

bool CEngineTrackerEnvironment::NeedsUdpTraversal() const {
    CLocalAddress* local = GetLocalAddress();
    return local && local->NeedsUdpTraversal();
}
