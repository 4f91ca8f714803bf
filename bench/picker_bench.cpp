// Block selection for a torrent of 2,000 pieces of 256 KiB with 200 connected
// peers. The request filler asks the picker once per request, and refills a
// peer's pipeline on every block received, so the cost of one call is what
// counts.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/random.h"
#include "tests/support/picker_fixture.h"

namespace {

constexpr int kPieces = 2000;
constexpr int kPeers = 200;
constexpr int32_t kPieceLength = 256 * 1024;

struct Swarm {
    picker_fixture::CFakeStorageOwner owner;
    std::unique_ptr<CPieceStore> store;
    std::vector<CBitField> peers;
    std::vector<int32_t> lastPiece;
};

// `hadPercent` of the pieces are had already, `highPercent` of the rest are
// high priority. Peers have about half of the pieces; every tenth is a seed.
std::unique_ptr<Swarm> MakeSwarm(uint32_t hadPercent, uint32_t highPercent = 0) {
    platform::CRandom random(42);
    platform::SeedRand(42);
    std::string layout;
    for (int i = 0; i < kPieces; ++i) {
        const bool had = random.Below(100) < hadPercent;
        const bool high = random.Below(100) < highPercent;
        layout += had ? 'N' : high ? 'h' : 'n';
    }
    auto swarm = std::make_unique<Swarm>();
    swarm->store = picker_fixture::MakeStore(&swarm->owner, layout, kPieceLength);
    for (int p = 0; p < kPeers; ++p) {
        CBitField bits(kPieces);
        for (int32_t i = 0; i < kPieces; ++i) {
            if (p % 10 == 0 || random.Below(2) == 0) bits.Set(i);
        }
        swarm->store->GetPicker().AddPeerBitField(bits);
        swarm->peers.push_back(std::move(bits));
        swarm->lastPiece.push_back(-1);
    }
    return swarm;
}

// Every peer fills a pipeline of `pipeline` requests, as during a download.
void FillPipelines(Swarm& swarm, int pipeline) {
    BlockRequest r;
    for (int p = 0; p < kPeers; ++p) {
        for (int k = 0; k < pipeline; ++k) {
            if (!swarm.store->GetPicker().PickRequest(swarm.peers[static_cast<size_t>(p)],
                                                      swarm.lastPiece[static_cast<size_t>(p)], r)) {
                break;
            }
            swarm.lastPiece[static_cast<size_t>(p)] = r.piece;
        }
    }
}

// One pick and the release of what it took, round the peers: the store
// returns to the state it had, so every iteration sees the same swarm.
void PickAndRelease(benchmark::State& state, Swarm& swarm) {
    BlockRequest r;
    size_t peer = 0;
    for (auto _ : state) {
        const bool picked =
            swarm.store->GetPicker().PickRequest(swarm.peers[peer], swarm.lastPiece[peer], r);
        benchmark::DoNotOptimize(r);
        if (picked && !r.duplicate) {
            swarm.store->GetPicker().ReleaseRequest(r.piece, r.begin, r.length);
        }
        peer = (peer + 1) % swarm.peers.size();
    }
}

// Arguments: percent of pieces had, percent of the rest high priority, the
// pipeline every peer has filled before the measurement.
//   0/0/0      a new download: every pick starts or continues a new piece;
//   50/0/16    midway, with 200 peers' requests out;
//   50/10/16   midway with high-priority files whose blocks are all out:
//              every pick is a duplicate of a high block, found by a scan
//              over all buckets;
//   95/0/1000  the end game: every block of every missing piece is out.
void BM_Pick(benchmark::State& state) {
    auto swarm =
        MakeSwarm(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
    FillPipelines(*swarm, static_cast<int>(state.range(2)));
    PickAndRelease(state, *swarm);
}
BENCHMARK(BM_Pick)
    ->ArgNames({"had", "high", "pipeline"})
    ->Args({0, 0, 0})
    ->Args({50, 0, 16})
    ->Args({50, 10, 16})
    ->Args({95, 0, 1000});

// A peer connecting and leaving: its bit field enters and leaves the counts.
void BM_PeerJoinAndLeave(benchmark::State& state) {
    auto swarm = MakeSwarm(50);
    size_t peer = 0;
    for (auto _ : state) {
        swarm->store->GetPicker().RemovePeerBitField(swarm->peers[peer]);
        swarm->store->GetPicker().AddPeerBitField(swarm->peers[peer]);
        peer = (peer + 1) % swarm->peers.size();
    }
}
BENCHMARK(BM_PeerJoinAndLeave);

}  // namespace
