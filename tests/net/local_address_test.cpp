/*
 * Checks how one object keeps track of the machine's LAN address, the address reported for it from
 * outside, and whether others can reach it. Reports go in through UpdateLocalIp,
 * NoteIncomingAddress and SetReportedIp. The effects come back as counted calls on fake services,
 * as log lines or as notices on the loop. UpdateLocalIp also depends on a listening connection
 * manager, which the fixture sets up first. The object is found through GetLocalAddress for as
 * long as it lives.
 */
#include "net/local_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/engine_notice.h"
#include "net/connection_manager.h"
#include "net/net_config.h"
#include "net_test_util.h"
#include "tests/support/test_settings.h"

namespace {

// Stands in for the engine: requests are only counted, and udpOpen lets a test choose the state of
// the UDP endpoint.
struct FakeServices : ILocalAddressServices {
    void ReannounceAll() override { ++reannounces; }
    bool IsUdpEndpointOpen() override { return udpOpen; }
    void StartPortMapping(CLocalAddress&) override { ++mappings; }
    int reannounces = 0;
    int mappings = 0;
    bool udpOpen = true;
};

// A connection manager that listens on a free loopback port (or not at all).
class LocalAddressTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_settings.Set(Setting::EnableListeningUDP, -1);
        // The fake services count the mappings; nothing is searched for.
        m_settings.Set(Setting::EnableUPnP, 1);
        ASSERT_NE(ListenOnReservedPort(m_settings, m_cm), 0u);
        // Drops the lines logged while the port was opened, so that the tests see only their own.
        netcfg::TakeLogLines();
    }
    testsupport::CTestSettings m_settings;
    LoopEnv m_env;
    NoEngine m_engine;
    // Declared after m_engine because it is built with a pointer to it, and members are destroyed
    // in reverse order.
    CConnectionManager m_cm{&m_engine};
    FakeServices m_services;
};

TEST_F(LocalAddressTest, UpdateLocalIpKeepsRealAddressesAndMapsOnEveryChange) {
    CLocalAddress local(&m_services);
    EXPECT_EQ(GetLocalAddress(), &local);

    struct Step {
        const char* report;
        const char* held;  // the LAN address afterwards
        // Both numbers are running totals since the start, not the calls made by one step.
        int reannounces, mappings;
    };
    const Step steps[] = {
        {"0.0.0.0", "0.0.0.0", 0, 0},
        {"", "0.0.0.0", 0, 0},
        {"not an address", "0.0.0.0", 0, 0},
        {"127.0.0.1", "127.0.0.1", 0, 1},      // a first loopback report is stored
        {"192.168.1.5", "192.168.1.5", 1, 2},  // a change re-announces
        {"192.168.1.5", "192.168.1.5", 1, 2},  // the same address: nothing
        {"127.0.0.1", "192.168.1.5", 1, 2},    // loopback no longer counts
        {"0.0.0.0", "192.168.1.5", 1, 2},
        {"10.0.0.7", "10.0.0.7", 2, 3},
    };
    for (const Step& s : steps) {
        local.UpdateLocalIp(s.report);
        EXPECT_EQ(local.GetLocalIp(), inet_addr(s.held)) << s.report;
        EXPECT_EQ(m_services.reannounces, s.reannounces) << s.report;
        EXPECT_EQ(m_services.mappings, s.mappings) << s.report;
    }
    std::vector<std::string> log = netcfg::TakeLogLines();
    // The address was reported twice but changed only once, so it is logged once.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Update Local IP: 192.168.1.5"), 1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Update Local IP: 10.0.0.7"), 1);
}

TEST_F(LocalAddressTest, NoMappingWithoutListeningOrWhenNotWanted) {
    CLocalAddress local(&m_services);
    m_settings.Set(Setting::EnableUPnP, 0);
    m_settings.Set(Setting::EnableICF, 0);
    // With both settings off the address is still stored, and only the mapping is left out.
    local.UpdateLocalIp("192.168.1.5");
    EXPECT_EQ(local.GetLocalIp(), inet_addr("192.168.1.5"));
    EXPECT_EQ(m_services.mappings, 0);

    m_settings.Set(Setting::EnableUPnP, 1);
    // Mapping is wanted again here, so the stopped listener is the only reason left for the report
    // to have no effect.
    m_cm.StopListening();
    local.UpdateLocalIp("192.168.1.6");
    EXPECT_EQ(local.GetLocalIp(), inet_addr("192.168.1.5"));  // ignored
    EXPECT_EQ(m_services.mappings, 0);
    EXPECT_EQ(m_services.reannounces, 0);
}

TEST(LocalAddress, NeedsUdpTraversalFollowsTheModeAndReachability) {
    testsupport::CTestSettings settings;
    FakeServices services;
    CLocalAddress local(&services);
    // Sets the address directly, since this test has no listening manager and UpdateLocalIp would
    // ignore the report.
    local.SetLocalIp(inet_addr("192.168.3.4"));

    EXPECT_EQ(settings.GetInt(Setting::EnableListeningUDP), 0);  // the default mode
    EXPECT_TRUE(local.NeedsUdpTraversal());
    // The arguments are the first two octets of the caller's address. 192.168 equals our own pair
    // and proves nothing about reachability, while 10.1 differs and does.
    local.NoteIncomingAddress(192, 168);  // from our own network: no news
    EXPECT_TRUE(local.NeedsUdpTraversal());
    local.NoteIncomingAddress(10, 1);
    EXPECT_TRUE(local.IsReachable());
    EXPECT_FALSE(local.NeedsUdpTraversal());

    settings.Set(Setting::EnableListeningUDP, 1);
    // The object is already known to be reachable, yet mode 1 still asks for traversal; here the
    // open UDP endpoint decides.
    EXPECT_TRUE(local.NeedsUdpTraversal());
    services.udpOpen = false;
    EXPECT_FALSE(local.NeedsUdpTraversal());
    services.udpOpen = true;
    // The endpoint is open again, so in these two modes the setting alone gives the answer.
    for (int mode : {-1, 2}) {
        settings.Set(Setting::EnableListeningUDP, mode);
        EXPECT_FALSE(local.NeedsUdpTraversal()) << mode;
    }
}

TEST(LocalAddress, AChangedReportedAddressIsAnnouncedToTheMainWindow) {
    LoopEnv env;
    std::vector<EngineNotice> seen;
    env.loop.SetNoticeSink<EngineNotice>([&](const EngineNotice& n) { seen.push_back(n); });
    CLocalAddress local;
    local.SetReportedIp(inet_addr("203.0.113.9"));
    // Repeating the same address sends no notice, so three calls lead to two.
    local.SetReportedIp(inet_addr("203.0.113.9"));
    local.SetReportedIp(inet_addr("203.0.113.10"));
    env.loop.ProcessEvents(0);
    ASSERT_EQ(seen.size(), 2u);
    // The type is checked first because std::get throws when the variant holds another
    // alternative.
    ASSERT_TRUE(std::holds_alternative<WanAddressChanged>(seen[0]));
    EXPECT_EQ(std::get<WanAddressChanged>(seen[0]).address, "203.0.113.9");
    EXPECT_EQ(local.GetReportedIp(), inet_addr("203.0.113.10"));
}

TEST(LocalAddress, HelpersAndLifetime) {
    EXPECT_EQ(IpFromString("1.2.3.4"), inet_addr("1.2.3.4"));
    // Four parts are required, although inet_addr itself would read "1.2.3" as 1.2.0.3.
    EXPECT_EQ(IpFromString("1.2.3"), INADDR_NONE);
    EXPECT_EQ(IpFromString("host"), INADDR_NONE);
    EXPECT_EQ(PortMappingDescription("192.168.1.5", 7000), "Halvern (192.168.1.5:7000) 7000 TCP");
    {
        CLocalAddress local;
        EXPECT_EQ(GetLocalAddress(), &local);
    }
    // Destruction at the end of the block clears the registration, so no stale pointer is handed
    // out.
    EXPECT_EQ(GetLocalAddress(), nullptr);
}

}  // namespace
