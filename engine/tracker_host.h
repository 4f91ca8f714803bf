#pragma once
// What the tracker code needs of its task, of the task's peer manager and of
// the rest of the engine. The task implements ITrackerTaskHost and answers the
// engine's tracker parts through the manager that holds it; the engine core
// implements ITrackerEnvironment. Tests give small fakes.
#include <cstdint>
#include <string>
#include <vector>

#include "peer/peer_address.h"

class CTrackerRules;
class CTrackerScheduler;
class ITrackerClientFactory;
class ITrackerEnvironment;

// The engine's parts a task's trackers work with. Any may be missing (a task
// no engine holds, a test), and every use checks.
struct TrackerServices {
    CTrackerRules* rules = nullptr;
    CTrackerScheduler* scheduler = nullptr;
    ITrackerEnvironment* environment = nullptr;
    ITrackerClientFactory* clients = nullptr;
};

class ITrackerTaskHost {
public:
    virtual ~ITrackerTaskHost() = default;

    // The 20-byte info hash.
    virtual std::string GetInfoHash() const = 0;
    // Byte counts for the announce: session upload, the reported download
    // (capped at the total size), the bytes still missing, the total size.
    virtual int64_t GetSessionUpload() const = 0;
    virtual int64_t GetReportedDownload() const = 0;
    virtual int64_t GetLeftSize() const = 0;
    virtual int64_t GetTotalSize() const = 0;
    // Running and not hash checking.
    virtual bool IsRunning() const = 0;
    // Seconds since the task was last started.
    virtual int64_t GetSecondsSinceStart() const = 0;

    // The peer manager; the counts are 0 without one.
    virtual bool HasPeerManager() const = 0;
    virtual int GetKnownAddressCount() const = 0;
    virtual int GetSnubbedPeerCount() const = 0;
    virtual int GetIncomingConnectedCount() const = 0;
    virtual void AddAddresses(const std::vector<PeerAddress>& addresses) = 0;

    // The display status leaves "connecting": the task list redraws the row.
    virtual void OnTaskChanged() = 0;
    // A tracker asked for no peer exchange.
    virtual void BanPeerExchange() = 0;

    // The engine's tracker parts, as they are now.
    virtual TrackerServices GetTrackerServices() const = 0;
};

class ITrackerEnvironment {
public:
    virtual ~ITrackerEnvironment() = default;

    virtual std::string GetOwnPeerId() const = 0;
    virtual std::string GetAltPeerId() const = 0;
    virtual bool IsOwnPeerId(const std::string& id) const = 0;
    // The TCP listen port; 0 when not listening.
    virtual uint16_t GetListenPort() const = 0;
    // The connected-peers-kept value of the slot auto-tuner.
    virtual int GetConnectedPeersKept() const = 0;
    // Addresses in network order; 0 when unknown.
    virtual uint32_t GetLocalIp() const = 0;
    virtual uint32_t GetReportedIp() const = 0;
    virtual uint32_t GetGatewayIp() const = 0;
    virtual void SetReportedIp(uint32_t ip) = 0;
    virtual bool NeedsUdpTraversal() const = 0;
};
