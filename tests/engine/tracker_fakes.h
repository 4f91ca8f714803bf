/*
 * Lets tracker code run without a network, a real task or real time. Tests steer it through public
 * fields, which the getters return unchanged, and read back what the calls recorded. HTTP and UDP
 * clients made by one factory write to the same log, so their announces form a single sequence in
 * call order. The task hands out the pointers through which the rules, scheduler, environment and
 * client factory are reached.
 */
#pragma once
// Fakes for the tracker tests: a task, an engine environment and clients that
// only record what they are asked to do. A CTrackerFixture hands them to its
// task with fresh rules and a scheduler, and installs a fake clock and fresh
// settings, removed afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/password_protector.h"
#include "core/settings.h"
#include "engine/tracker_host.h"
#include "engine/tracker_manager.h"
#include "engine/tracker_rules.h"
#include "engine/tracker_scheduler.h"
#include "platform/clock.h"

// The defaults describe a running task with all of its 1000 bytes left. The fields are
// independent: raising download does not lower left, so a test must set both to keep them
// consistent.
struct FakeTaskHost : ITrackerTaskHost {
    std::string infoHash = std::string(20, '\x11');
    int64_t upload = 0, download = 0, left = 1000, total = 1000;
    bool running = true;
    int64_t secondsSinceStart = 0;
    bool hasPeerManager = true;
    int known = 0, snubbed = 0, incoming = 0;
    std::vector<PeerAddress> added;
    int changed = 0;
    bool pexBanned = false;
    TrackerServices services;

    std::string GetInfoHash() const override { return infoHash; }
    int64_t GetSessionUpload() const override { return upload; }
    int64_t GetReportedDownload() const override { return download; }
    int64_t GetLeftSize() const override { return left; }
    int64_t GetTotalSize() const override { return total; }
    bool IsRunning() const override { return running; }
    int64_t GetSecondsSinceStart() const override { return secondsSinceStart; }
    bool HasPeerManager() const override { return hasPeerManager; }
    int GetKnownAddressCount() const override { return known; }
    int GetSnubbedPeerCount() const override { return snubbed; }
    int GetIncomingConnectedCount() const override { return incoming; }
    void AddAddresses(const std::vector<PeerAddress>& list) override {
        // Appends across calls and keeps duplicates. The known count does not grow with it.
        added.insert(added.end(), list.begin(), list.end());
    }
    void OnTaskChanged() override { ++changed; }
    void BanPeerExchange() override { pexBanned = true; }
    TrackerServices GetTrackerServices() const override { return services; }
};

struct FakeEnvironment : ITrackerEnvironment {
    // Both ids are 20 characters, the length of a BitTorrent peer id: a prefix of 8 and 12 filler
    // letters. IsOwnPeerId accepts either.
    std::string ownId = "-HV0001-aaaaaaaaaaaa";
    std::string altId = "M3-4-2--bbbbbbbbbbbb";
    uint16_t listenPort = 6881;
    int kept = 10;
    uint32_t localIp = 0, reportedIp = 0, gatewayIp = 0;
    bool traversal = false;

    std::string GetOwnPeerId() const override { return ownId; }
    std::string GetAltPeerId() const override { return altId; }
    bool IsOwnPeerId(const std::string& id) const override { return id == ownId || id == altId; }
    uint16_t GetListenPort() const override { return listenPort; }
    int GetConnectedPeersKept() const override { return kept; }
    uint32_t GetLocalIp() const override { return localIp; }
    uint32_t GetReportedIp() const override { return reportedIp; }
    uint32_t GetGatewayIp() const override { return gatewayIp; }
    // Writes the field that GetReportedIp returns, so a stored address is seen by the next query.
    void SetReportedIp(uint32_t ip) override { reportedIp = ip; }
    bool NeedsUdpTraversal() const override { return traversal; }
};

// What the fake clients were asked, per tier URL at the time of asking.
struct ClientLog {
    std::vector<std::string> announces;  // "http <url>" or "udp <url>" or "keepalive <url>"
    // The busy, outstanding and due flags are inputs set by the test; recording an announce
    // changes none of them.
    bool httpBusy = false;
    bool httpOutstanding = false;
    int httpTimeouts = 0;
    bool keepAliveDue = false;
    // Counts both HTTP CloseConnections and UDP Leave, so one of each gives 2.
    int closes = 0;
};

// Keeps no state of its own: a busy flag in the log makes the HTTP clients of all tiers sharing
// that log busy. The tier and the log are held by reference and must outlive the client.
class FakeHttpClient : public IHttpTrackerClient {
public:
    FakeHttpClient(CTrackerTier& tier, ClientLog& log) : m_tier(tier), m_log(log) {}
    bool IsBusy() const override { return m_log.httpBusy; }
    void StartAnnounce() override { m_log.announces.push_back("http " + m_tier.GetUrl(0)); }
    void CloseConnections() override { ++m_log.closes; }
    bool IsOutstanding() const override { return m_log.httpOutstanding; }
    void OnTimedOut() override {
        ++m_log.httpTimeouts;
        // The request is over, so IsOutstanding stays false until a test sets the flag again.
        m_log.httpOutstanding = false;
    }

private:
    CTrackerTier& m_tier;
    ClientLog& m_log;
};

class FakeUdpClient : public IUdpTrackerClient {
public:
    FakeUdpClient(CTrackerTier& tier, ClientLog& log) : m_tier(tier), m_log(log) {}
    void StartUdp(bool keepAlive) override {
        // The parentheses are needed because + binds tighter than the conditional.
        m_log.announces.push_back((keepAlive ? "keepalive " : "udp ") + m_tier.GetUrl(0));
    }
    bool IsKeepAliveDue() const override { return m_log.keepAliveDue; }
    void Leave() override { ++m_log.closes; }
    // Relay calls leave no trace in the log, so tests cannot observe them here.
    void SendRelayRequest(uint32_t, uint16_t) override {}
    void OnRelayNotice(const uint8_t*, size_t) override {}

private:
    CTrackerTier& m_tier;
    ClientLog& m_log;
};

struct FakeClientFactory : ITrackerClientFactory {
    ClientLog log;
    std::unique_ptr<IHttpTrackerClient> CreateHttpClient(CTrackerTier& tier) override {
        return std::make_unique<FakeHttpClient>(tier, log);
    }
    std::unique_ptr<IUdpTrackerClient> CreateUdpClient(CTrackerTier& tier) override {
        return std::make_unique<FakeUdpClient>(tier, log);
    }
};

class CTrackerFixture : public ::testing::Test {
protected:
    // The members are built before this body runs, so their constructors do not see the fake clock
    // or these settings through the globals. The services hold addresses of fixture members, valid
    // only as long as the fixture.
    CTrackerFixture() {
        platform::SetClock(&clock);
        g_settings = &settings;
        task.services = {&rules, &scheduler, &env, &factory};
    }
    // Runs before the members are destroyed, so both global pointers are cleared while their
    // objects still exist.
    ~CTrackerFixture() override {
        g_settings = nullptr;
        platform::SetClock(nullptr);
    }

    platform::CFakeClock clock{1000, 1700000000};
    CSettings settings{std::make_shared<CPasswordProtector>("/nonexistent", false)};
    CTrackerRules rules;
    FakeEnvironment env;
    FakeClientFactory factory;
    CTrackerScheduler scheduler;
    FakeTaskHost task;
};
