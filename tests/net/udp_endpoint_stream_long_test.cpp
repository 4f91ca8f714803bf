// ctest-labels: long
// ctest-timeout: 900
// The reliable-UDP stream between two endpoints over a lossy channel, at volume.
#include <gtest/gtest.h>

#include "net/udp_endpoint.h"
#include "platform/clock.h"
#include "udp_endpoint_test_support.h"

namespace {

TEST(UdpEndpointStreamLong, SixtyFourMebibytesArriveIntact) {
    platform::CFakeClock clock{5000000};
    // The fake clock goes in before the nodes exist, so the endpoints never read the real one.
    udptest::ClockScope clockScope{clock};
    udptest::Node a(2), b(3);
    // Crossed on purpose: each side's peerSeed must equal the other side's seed.
    a.transport.seed = b.transport.peerSeed = 31;
    b.transport.seed = a.transport.peerSeed = 32;
    ASSERT_TRUE(a.Open());
    ASSERT_TRUE(b.Open());
    // No faults yet, so the connect exchange cannot lose a datagram; they start once both links
    // exist.
    udptest::LossyRelay relay(4, 5, a.Address(), b.Address(), 99, {});
    ASSERT_TRUE(udptest::ConnectThroughRelay(a, b, relay, udptest::MakeId('l'), 1 << 30));
    relay.SetFaults({2, 2, 5}, 99);
    udptest::TestLink& la = *a.transport.links[0];
    udptest::TestLink& lb = *b.transport.links[0];
    // Both directions are loaded before the run: 67108864 bytes one way, 8388608 the other.
    la.toWrite = uint64_t(64) << 20;
    lb.toWrite = uint64_t(8) << 20;
    EXPECT_TRUE(udptest::RunStreams(clock, a, b, la, lb, &relay, 200000));
    EXPECT_FALSE(la.corrupt);
    EXPECT_FALSE(lb.corrupt);
    // The corrupt flags alone would not show a stream that ended short, so the lengths are
    // compared too.
    EXPECT_EQ(lb.readPosition, la.toWrite);
    EXPECT_EQ(la.readPosition, lb.toWrite);
}

}  // namespace
