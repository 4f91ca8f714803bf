// The stream's flow between two endpoints, bounded by counts: steps of the fake
// clock and bytes on the wire. Not in the thread-sanitizer run: its threads deliver
// datagrams many times slower than the steps assume.
#include <gtest/gtest.h>

#include "net/udp_endpoint.h"
#include "platform/clock.h"
#include "udp_endpoint_test_support.h"

namespace {

// Eight mebibytes one way, clean and lossy: the stream must neither stall nor storm.
// Acknowledgements go out every queue round and lost segments go again as soon as the
// peer's requests show them lost, so a clean channel needs no timer at all and a lossy
// one a few rounds per lost acknowledgement (it took 41 s and 181 s of the fake clock
// when acknowledgements waited for the one-second timer); bytes sent by both sides per
// payload byte stay near one.
TEST(UdpEndpointStreamFlow, EightMebibytesFlowWithoutStallOrStorm) {
    platform::CFakeClock clock{5000000};
    udptest::ClockScope clockScope{clock};
    struct Case {
        uint64_t seed;
        udptest::Faults faults;
        int maxSteps;        // 101 ms each
        double maxOverhead;  // bytes sent by both sides per payload byte
    } cases[] = {{11, {0, 0, 0}, 20, 1.1}, {12, {5, 1, 5}, 250, 1.3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seed);
        udptest::Node a(2), b(3);
        a.transport.seed = b.transport.peerSeed = 100 + c.seed;
        b.transport.seed = a.transport.peerSeed = 200 + c.seed;
        ASSERT_TRUE(a.Open());
        ASSERT_TRUE(b.Open());
        udptest::LossyRelay relay(4, 5, a.Address(), b.Address(), c.seed, {});
        ASSERT_TRUE(udptest::ConnectThroughRelay(a, b, relay, udptest::MakeId('h'), 987654321));
        relay.SetFaults(c.faults, c.seed);
        udptest::TestLink& la = *a.transport.links[0];
        udptest::TestLink& lb = *b.transport.links[0];
        la.toWrite = 8 << 20;
        const uint64_t sentBefore = a.transport.uploaded + b.transport.uploaded;
        int steps = 0;
        EXPECT_TRUE(udptest::RunStreams(clock, a, b, la, lb, &relay, 20000, &steps));
        EXPECT_FALSE(lb.corrupt);
        EXPECT_EQ(lb.readPosition, la.toWrite);
        const double overhead =
            double(a.transport.uploaded + b.transport.uploaded - sentBefore) / double(la.toWrite);
        EXPECT_LE(steps, c.maxSteps);
        EXPECT_LE(overhead, c.maxOverhead);
    }
}

}  // namespace
