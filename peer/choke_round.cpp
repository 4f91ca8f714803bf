#include "peer/choke_round.h"

#include <algorithm>
#include <cmath>

#include "core/settings.h"
#include "platform/random.h"

namespace {

struct Candidate {
    IChokePeer* peer;
    int64_t sendRate;
    int64_t receiveRate;
    // Takes no data: kept its unsent data through the whole last pass, or
    // was unchoked and asked for nothing since. Ranks below every peer that
    // takes data, whatever its rates (a peer we filled once and that reads
    // nothing would otherwise outrank one we never served).
    bool idle;
};

using List = std::vector<Candidate>;

constexpr uint32_t kSnubAfterMs = 120000;
constexpr uint32_t kSeedSnubAfterMs = 300000;
constexpr uint32_t kSeedsPartSeconds = 500;
constexpr uint32_t kRecentUploadSeconds = 60;
constexpr uint32_t kNewcomerMs = 60000;
constexpr uint32_t kPassMs = 10000;
constexpr int64_t kGrantAfterSeconds = 180;
constexpr int32_t kSpareCap = 1024;
constexpr int64_t kSpareMargin = 3072;

// Exact: 64-bit totals differ by more than int64 can hold.
__int128 Balance(const IChokePeer* p) {
    return static_cast<__int128>(p->GetReceiveTotal()) - static_cast<__int128>(p->GetSendTotal());
}

bool GaveMoreThanTook(const IChokePeer* p) {
    return p->GetReceiveTotal() > p->GetSendTotal();
}

// Each returns -1 when a ranks below b, 1 when above, 0 when the test cannot
// tell them apart.
template <class T>
int Compare(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// A peer that takes data ranks above one that does not.
int CompareTaking(const Candidate& a, const Candidate& b) {
    return Compare(!a.idle, !b.idle);
}

// A higher priority number ranks lower.
int ComparePriority(const Candidate& a, const Candidate& b) {
    return Compare(b.peer->GetTask()->GetPriority(), a.peer->GetTask()->GetPriority());
}

int CompareAuthThenCancel(const Candidate& a, const Candidate& b) {
    if (int c = Compare(a.peer->IsAuthPassed(), b.peer->IsAuthPassed())) return c;
    return Compare(a.peer->HasExplicitCancel(), b.peer->HasExplicitCancel());
}

bool SeedWanted(const IChokePeer* p) {
    IChokeTask* t = const_cast<IChokePeer*>(p)->GetTask();
    return t->IsComplete() && t->GetSeedCount() == 0;
}

bool UploadOnlyLess(const Candidate& a, const Candidate& b) {
    if (int c = CompareTaking(a, b)) return c < 0;
    if (int c = ComparePriority(a, b)) return c < 0;
    if (int c = Compare(a.peer->GetReceiveTotal(), b.peer->GetReceiveTotal())) return c < 0;
    if (int c = CompareAuthThenCancel(a, b)) return c < 0;
    const bool fa = SeedWanted(a.peer), fb = SeedWanted(b.peer);
    if (fa != fb) return fb;
    if (fa) {
        if (int c = Compare(a.peer->GetReportedUploadRate(), b.peer->GetReportedUploadRate()))
            return c < 0;
    }
    if (int c = Compare(a.peer->GetReportedShareRatio(), b.peer->GetReportedShareRatio()))
        return c < 0;
    return a.sendRate < b.sendRate;
}

bool MutualLess(const Candidate& a, const Candidate& b) {
    if (int c = CompareTaking(a, b)) return c < 0;
    if (int c = ComparePriority(a, b)) return c < 0;
    if (int c = Compare(a.receiveRate, b.receiveRate)) return c < 0;
    if (int c = Compare(a.peer->IsSeed(), b.peer->IsSeed())) return c < 0;
    if (int c = Compare(a.peer->GetReceiveTotal(), b.peer->GetReceiveTotal())) return c < 0;
    return CompareAuthThenCancel(a, b) < 0;
}

bool BalanceLess(const Candidate& a, const Candidate& b) {
    if (int c = CompareTaking(a, b)) return c < 0;
    if (int c = ComparePriority(a, b)) return c < 0;
    if (int c = Compare(Balance(a.peer), Balance(b.peer))) return c < 0;
    if (int c = Compare(a.receiveRate, b.receiveRate)) return c < 0;
    return CompareAuthThenCancel(a, b) < 0;
}

// A position in 0..n-1, later ones more likely, roughly in proportion to k+1.
size_t RandomPick(size_t n) {
    const uint64_t span = static_cast<uint64_t>(n) * (n + 1) / 2;
    const uint64_t r =
        platform::RandBelow(static_cast<uint32_t>(std::min<uint64_t>(span, UINT32_MAX)));
    const auto root = static_cast<int64_t>(std::sqrt(static_cast<double>(2 * r + 1)));
    return static_cast<size_t>(std::clamp<int64_t>(root - 1, 0, static_cast<int64_t>(n) - 1));
}

// RandomPick among the peers that take data (the sorted list's top) while
// there are any.
size_t RandomPickTaking(const List& list) {
    size_t first = 0;
    while (first < list.size() && list[first].idle) ++first;
    if (first == list.size()) return RandomPick(list.size());
    return first + RandomPick(list.size() - first);
}

// A seeding-only pass lets each task reach this many unchoked peers.
int32_t TaskSlotsMax(int32_t peersKept) {
    return std::max(peersKept, 4) + 1;
}

class CChokeRound {
public:
    explicit CChokeRound(IChokeWorld& world) : m_world(world) {}
    ChokePassLimits Run();

private:
    void Unchoke(IChokePeer* p, int32_t cap) {
        if (p->IsAmChoking()) p->GetTask()->AddUnchokedCount(1);
        p->SetAmChoking(false);
        p->SetUploadCap(cap);
    }
    void Choke(IChokePeer* p) {
        if (!p->IsAmChoking()) p->GetTask()->AddUnchokedCount(-1);
        p->SetAmChoking(true);
        p->SetUploadCap(0);
    }
    void SlotTest(IChokePeer* p) {
        if (!p->IsPeerInterested()) return;
        const uint32_t sinceUpload = (m_now - p->GetLastUploadTick()) / 1000;
        if (p->HasQueuedRequests() || sinceUpload < kRecentUploadSeconds) ++m_slots;
    }
    // Unchoke with no cap, slot test, out of the list.
    void TakeOut(List& list, size_t i) {
        IChokePeer* p = list[i].peer;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        Unchoke(p, 0);
        SlotTest(p);
    }
    void Classify(IChokePeer* p);
    void Evict(const List& list, int32_t tunerKept);

    IChokeWorld& m_world;
    uint32_t m_now = 0;
    int32_t m_slots = 0;
    List m_upload, m_mutual, m_download;
};

void CChokeRound::Classify(IChokePeer* p) {
    IChokeTask* t = p->GetTask();
    if (p->GetState() == 2 && p->GetConnectedSince() != 0) {
        const uint32_t limit = p->IsSeed() ? kSeedSnubAfterMs : kSnubAfterMs;
        if (m_now - p->GetConnectedSince() > limit) {
            p->SetSnubbed();
            t->AddSnubbedCount(1);
        }
    }
    const bool kept = p->KeptUnsentDataThroughPass();
    const bool askedNothing =
        !p->IsAmChoking() && !p->HasQueuedRequests() && m_now - p->GetLastUploadTick() >= kPassMs;
    p->UpdatePipelineSize();
    Choke(p);

    const Candidate c{p, p->GetSendRate(), p->GetReceiveRate(), kept || askedNothing};
    if (t->IsComplete() || !p->IsAmInterested()) {
        if (p->IsSeed()) {
            // Two parties that need nothing from each other part.
            p->SetPartedRetryAfter(kSeedsPartSeconds);
            p->RequestDisconnect();
        } else if (p->IsPeerInterested()) {
            m_upload.push_back(c);
        } else if (p->GetState() == 3) {
            p->RequestDisconnect();
        }
    } else if (!p->IsSeed() && p->IsPeerInterested()) {
        m_mutual.push_back(c);
    } else {
        m_download.push_back(c);
    }
}

void CChokeRound::Evict(const List& list, int32_t tunerKept) {
    for (const Candidate& c : list) {
        if (c.peer->GetState() != 3) continue;
        IChokeTask* t = c.peer->GetTask();
        const int32_t kept = t->GetKeptConnections() != 0 ? t->GetKeptConnections() : tunerKept;
        if (t->GetSnubbedCount() - t->GetEvictionCandidateCount() > kept) {
            t->AddEvictionCandidate(c.peer);
        }
    }
}

ChokePassLimits CChokeRound::Run() {
    for (IChokeTask* t : m_world.GetTasks()) {
        t->SetUnchokedAtLastPass(t->GetUnchokedCount());
        t->ClearEvictionCandidates();
    }
    const ISlotLimits& limits = m_world.UpdateSlotLimits();
    const int32_t sk = limits.GetUploadSlotsKept();
    const int32_t sm = limits.GetUploadSlotsMax();
    const int32_t peersKept = limits.GetConnectedPeersKept();
    ChokePassLimits passLimits = MakeChokePassLimits(limits);
    m_now = m_world.GetTick();
    const int64_t nowTime = m_world.GetTime();

    std::vector<IChokePeer*> peers = m_world.GetPeers();
    std::erase_if(peers, [](IChokePeer* p) { return p->GetTask()->IsChatRoom(); });
    std::shuffle(peers.begin(), peers.end(), platform::CRandom(platform::Rand32()));

    // What each peer's wire last heard from this pass's point of view: the
    // flag before the pass. Every change is sent at the end, so no peer is
    // left choked (or unchoked) in our books and not on the wire.
    std::vector<bool> wasChoking;
    wasChoking.reserve(peers.size());
    for (IChokePeer* p : peers) wasChoking.push_back(p->IsAmChoking());

    for (IChokePeer* p : peers) Classify(p);
    const bool noMutual = m_mutual.empty();

    std::sort(m_upload.begin(), m_upload.end(), UploadOnlyLess);
    std::sort(m_mutual.begin(), m_mutual.end(), MutualLess);
    int32_t rank = 0;
    for (auto it = m_mutual.rbegin(); it != m_mutual.rend(); ++it)
        it->peer->SetScheduleRank(rank++);
    for (auto it = m_upload.rbegin(); it != m_upload.rend(); ++it)
        it->peer->SetScheduleRank(rank++);
    passLimits.mutualRanks = static_cast<int32_t>(m_mutual.size());
    passLimits.uploadOnlyRanks = static_cast<int32_t>(m_upload.size());

    // Best by rate.
    while (m_slots < sk && !m_mutual.empty()) TakeOut(m_mutual, m_mutual.size() - 1);

    // Best by balance, while the best still gave us more than it took.
    std::sort(m_mutual.begin(), m_mutual.end(), BalanceLess);
    while (m_slots < sm && !m_mutual.empty() && GaveMoreThanTook(m_mutual.back().peer)) {
        TakeOut(m_mutual, m_mutual.size() - 1);
    }

    // Spare capacity: a trickle to everyone who gave more than took.
    const int32_t globalMax = SettingInt<Setting::GlobalMaxUploadRate>();
    int64_t limit = globalMax;
    if (limit == 0 && m_world.IsUploadPeakSettled()) limit = m_world.GetRecentUploadPeak();
    const int64_t rate = m_world.GetUploadRate();
    const bool roomLeft = limit <= 0 || (rate <= limit - kSpareMargin);
    if (roomLeft) {
        for (const Candidate& c : m_mutual) {
            if (!GaveMoreThanTook(c.peer)) break;
            Unchoke(c.peer, kSpareCap);
        }
    }

    // Random unchokes.
    while (m_slots < sm && !m_mutual.empty()) {
        const size_t k = RandomPickTaking(m_mutual);
        IChokePeer* p = m_mutual[k].peer;
        m_mutual.erase(m_mutual.begin() + static_cast<std::ptrdiff_t>(k));
        Unchoke(p, 0);
        p->UpdateUploadCap();
        SlotTest(p);
    }

    // Newcomers get a chance to show what they give.
    for (const Candidate& c : m_mutual) {
        const uint32_t since = c.peer->GetConnectedSince();
        if (since != 0 && m_now - since >= kNewcomerMs) continue;
        Unchoke(c.peer, globalMax / 2);
        const int32_t spread = sm - sk;
        c.peer->SetScheduleRank(spread > 0 ? sk + static_cast<int32_t>(platform::RandBelow(
                                                      static_cast<uint32_t>(spread)))
                                           : sm);
    }

    if (noMutual) {
        for (auto it = m_upload.rbegin(); it != m_upload.rend(); ++it) {
            IChokeTask* t = it->peer->GetTask();
            if (t->GetUnchokedCount() < TaskSlotsMax(peersKept)) Unchoke(it->peer, 0);
        }
        for (auto it = m_upload.rbegin(); it != m_upload.rend(); ++it) {
            IChokePeer* p = it->peer;
            IChokeTask* t = p->GetTask();
            const int64_t kept = t->GetUploadRateKept();
            if (kept != 0 && t->GetUploadRate() <= kept &&
                t->GetUnchokedAtLastPass() >= t->GetUnchokedCount() && p->GetState() == 3 &&
                t->IsRunning() && nowTime - t->GetStartTime() > kGrantAfterSeconds) {
                p->SendConnGrant();
            }
        }
    } else {
        while (m_slots < sk && !m_upload.empty()) TakeOut(m_upload, m_upload.size() - 1);
        while (m_slots < sm && !m_upload.empty()) TakeOut(m_upload, RandomPickTaking(m_upload));

        // Tasks below their kept upload rate unchoke a few more.
        for (size_t i = m_mutual.size(); i-- > 0;) {
            IChokePeer* p = m_mutual[i].peer;
            IChokeTask* t = p->GetTask();
            const int64_t kept = t->GetUploadRateKept();
            if (kept == 0 || t->GetUploadRate() > kept ||
                t->GetUnchokedCount() > t->GetUnchokedAtLastPass() + 2) {
                continue;
            }
            if (t->GetUnchokedCount() + 2 >= t->GetConnectionCount()) {
                t->SetPriority(std::max(t->GetPriority() - 1, 0));
            }
            Unchoke(p, 0);
            m_mutual.erase(m_mutual.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (size_t i = m_upload.size(); i-- > 0;) {
            IChokePeer* p = m_upload[i].peer;
            IChokeTask* t = p->GetTask();
            const int64_t kept = t->GetUploadRateKept();
            if (kept == 0) continue;
            const int64_t taskRate = t->GetUploadRate();
            const int32_t unchoked = t->GetUnchokedCount();
            const int32_t last = t->GetUnchokedAtLastPass();
            if ((taskRate <= kept && unchoked <= last + 2) ||
                (taskRate > kept && unchoked <= last - 2)) {
                Unchoke(p, 0);
                m_upload.erase(m_upload.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }

    // The weakest snubbed peers beyond the kept count, weakest first.
    Evict(m_upload, peersKept);
    List rest = m_mutual;
    rest.insert(rest.end(), m_download.begin(), m_download.end());
    std::sort(rest.begin(), rest.end(), MutualLess);
    Evict(rest, peersKept);

    for (size_t i = 0; i < peers.size(); ++i) {
        if (peers[i]->IsAmChoking() != wasChoking[i])
            peers[i]->SendChokeState(peers[i]->IsAmChoking());
    }
    return passLimits;
}

}  // namespace

ChokePassLimits MakeChokePassLimits(const ISlotLimits& limits) {
    ChokePassLimits last;
    last.uploadSlotsMax = limits.GetUploadSlotsMax();
    // A seeding-only pass bounds each task, one with mutual candidates all
    // tasks together: both hold, whichever kind the next pass is.
    last.taskSlotsMax = TaskSlotsMax(limits.GetConnectedPeersKept());
    return last;
}

ChokePassLimits RunChokeRound(IChokeWorld& world) {
    return CChokeRound(world).Run();
}

bool UnchokeNewlyInterested(IChokePeer& peer, const ChokePassLimits& last, int32_t unchokedTotal) {
    IChokeTask* t = peer.GetTask();
    // A seed is never unchoked by the pass: it wants nothing of us.
    if (!peer.IsAmChoking() || !peer.IsPeerInterested() || peer.IsSeed()) return false;
    if (t->IsChatRoom() || !t->IsRunning()) return false;
    // Counted against the same slots as every unchoked peer, so a peer that
    // parts and comes back at once takes no more than a new one.
    if (unchokedTotal >= last.uploadSlotsMax || t->GetUnchokedCount() >= last.taskSlotsMax)
        return false;
    const bool mutual = !t->IsComplete() && peer.IsAmInterested();
    t->AddUnchokedCount(1);
    peer.SetAmChoking(false);
    // Nothing known of it ranks it last of its list, where the pass gives a
    // mutual peer a random slot's cap and an upload-only one none.
    peer.SetUploadCap(0);
    if (mutual) peer.UpdateUploadCap();
    peer.SetScheduleRank(mutual ? last.mutualRanks : last.mutualRanks + last.uploadOnlyRanks);
    peer.SendChokeState(false);
    return true;
}
