// Two reliable-UDP streams moving bytes one way through an in-memory channel that drops,
// duplicates and reorders, on the fake clock: the CPU cost of the stream's bookkeeping
// per mebibyte, and as counters the fake-clock time the transfer needed (rounds of
// 100 ms, timers once a second as the endpoint runs them) and the bytes sent on the
// wire per payload byte.
#include <benchmark/benchmark.h>

#include <deque>

#include "../tests/net/udp_test_support.h"
#include "net/reliable_udp_stream.h"
#include "platform/clock.h"

namespace {

constexpr uint64_t kConnectionId = 0x1122334455667788ull;

void StreamThroughChannel(benchmark::State& state) {
    const uint32_t dropPercent = uint32_t(state.range(0));
    const uint64_t bytes = uint64_t(state.range(1)) << 20;
    double fakeSeconds = 0;
    double overhead = 0;
    for (auto _ : state) {
        platform::CFakeClock clock{1000000};
        platform::SetClock(&clock);
        using Datagram = std::vector<uint8_t>;
        udptest::Faults faults{dropPercent, dropPercent ? 1u : 0u, dropPercent};
        udptest::CLossyChannel<Datagram> toB(7, faults), toA(8, faults);
        std::deque<Datagram> inboxA, inboxB;
        uint64_t wireBytes = 0;
        udptest::CStreamPeer a(1, 2), b(2, 1);
        auto wire = [&wireBytes](udptest::CLossyChannel<Datagram>& channel,
                                 std::deque<Datagram>& inbox) {
            return [&wireBytes, &channel, &inbox](CReliableUdpStream& s, size_t index,
                                                  const char* data) {
                Datagram d;
                if (!s.BuildPackage(kConnectionId, index, data, d)) return;
                wireBytes += d.size();
                for (auto& x : channel.Pass(std::move(d))) inbox.push_back(std::move(x));
            };
        };
        a.sendPackage = wire(toB, inboxB);
        b.sendPackage = wire(toA, inboxA);
        a.toWrite = bytes;
        a.Pump();
        int rounds = 0;
        for (; rounds < 100000 && !b.HasRead(a); ++rounds) {
            clock.Advance(100);
            // A round: the channel is emptied as the endpoint's queue round would.
            while (!inboxA.empty() || !inboxB.empty()) {
                for (auto* box : {&inboxA, &inboxB}) {
                    udptest::CStreamPeer& to = box == &inboxA ? a : b;
                    std::deque<Datagram> now;
                    now.swap(*box);
                    for (auto& d : now) to.stream.OnDatagram(d.data(), d.size(), to.window);
                }
                a.stream.FlushAcknowledgements();
                b.stream.FlushAcknowledgements();
                a.Pump();
            }
            for (auto& d : toA.Flush()) inboxA.push_back(std::move(d));
            for (auto& d : toB.Flush()) inboxB.push_back(std::move(d));
            a.stream.FlushAcknowledgements();
            b.stream.FlushAcknowledgements();
            if (rounds % 10 == 0) {
                a.stream.OnTimer();
                b.stream.OnTimer();
            }
            a.Pump();
        }
        platform::SetClock(nullptr);
        if (!b.HasRead(a) || b.corrupt) state.SkipWithError("transfer did not complete");
        fakeSeconds = rounds / 10.0;
        overhead = double(wireBytes) / double(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
    state.counters["fake_s"] = fakeSeconds;
    state.counters["wire_per_byte"] = overhead;
}

BENCHMARK(StreamThroughChannel)
    ->Args({0, 8})
    ->Args({5, 8})
    ->Args({5, 32})
    ->Unit(benchmark::kMillisecond);

}  // namespace
