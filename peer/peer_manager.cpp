#include "peer/peer_manager.h"

#include <arpa/inet.h>

#include <algorithm>

#include "core/settings.h"
#include "net/address_proximity.h"
#include "net/connection_manager.h"
#include "net/ip_filter.h"
#include "net/local_address.h"
#include "net/proxy_handshake.h"
#include "peer/peer_address.h"
#include "peer/chat_room.h"
#include "peer/peer.h"
#include "peer/peer_link.h"
#include "platform/clock.h"

namespace {

std::vector<CPeerManager*>& Managers() {
    static std::vector<CPeerManager*> managers;
    return managers;
}

bool IsBlockedAddress(uint32_t ip) {
    if (SettingInt<Setting::EnableIPFilter>() == 0) return false;
    CConnectionManager* cm = GetConnectionManager();
    CIpFilter* filter = cm ? cm->GetIpFilter() : nullptr;
    return filter && filter->IsBlocked(ip);
}

template <class T>
bool Contains(const std::vector<T>& list, const CPeer* peer) {
    return std::find(list.begin(), list.end(), peer) != list.end();
}

template <class T>
void Remove(std::vector<T>& list, const CPeer* peer) {
    list.erase(std::remove(list.begin(), list.end(), peer), list.end());
}

uint32_t Now() {
    return RetryClockNow();
}

// Order by IPv4 alone, for the lookups of everything with one IPv4.
struct IpLess {
    bool operator()(const PeerAddress& a, uint32_t ip) const { return ntohl(a.ip) < ntohl(ip); }
    bool operator()(uint32_t ip, const PeerAddress& a) const { return ntohl(ip) < ntohl(a.ip); }
    bool operator()(const CPeer* a, uint32_t ip) const { return (*this)(a->GetAddress(), ip); }
    bool operator()(uint32_t ip, const CPeer* a) const { return (*this)(ip, a->GetAddress()); }
};

bool SameRecord(const PeerAddress& a, const PeerAddress& b) {
    return a.IsSameAddress(b) && a.peerId == b.peerId;
}

}  // namespace

void TickPeerManagers() {
    const std::vector<CPeerManager*> managers = Managers();
    for (CPeerManager* manager : managers) {
        auto& live = Managers();
        if (std::find(live.begin(), live.end(), manager) != live.end()) manager->Tick();
    }
}

CPeerManager::CPeerManager(IPeerStorage* storage, IPeerTask* task)
    : m_storage(storage), m_task(task) {
    m_minuteTick = m_upkeepTick = m_requestTick = platform::GetTickCount();
    auto& managers = Managers();
    if (std::find(managers.begin(), managers.end(), this) == managers.end())
        managers.push_back(this);
}

CPeerManager::~CPeerManager() {
    auto& managers = Managers();
    managers.erase(std::remove(managers.begin(), managers.end(), this), managers.end());
    // A disconnect may call back at once (and delete the peer); what is
    // left afterwards goes here.
    for (CPeer* p : std::vector<CPeer*>(m_connecting)) {
        if (Contains(m_connecting, p)) p->Disconnect();
    }
    for (CPeer* p : std::vector<CPeer*>(m_connected)) {
        if (Contains(m_connected, p)) p->Disconnect();
    }
    const std::vector<CPeer*> left = m_connecting;
    const std::vector<CPeer*> leftConnected = m_connected;
    m_connecting.clear();
    m_connected.clear();
    evictionCandidates.clear();
    for (CPeer* p : left) delete p;
    for (CPeer* p : leftConnected) delete p;
}

template <class F>
void CPeerManager::ForEachConnected(F f) {
    // A peer may be disconnected (and deleted) by what f does to another.
    for (CPeer* p : std::vector<CPeer*>(m_connected)) {
        if (Contains(m_connected, p)) f(p);
    }
}

// --- lookups ---------------------------------------------------------------------

CPeerManager::Range CPeerManager::KnownWithIp(uint32_t ip) {
    return std::equal_range(m_known.begin(), m_known.end(), ip, IpLess());
}

PeerAddress* CPeerManager::InsertKnown(const PeerAddress& address) {
    if (m_known.size() >= kMaxKnownAddresses) CompactAddressList(m_known, Now());
    if (m_known.size() >= kMaxKnownAddresses) return nullptr;
    auto at = std::upper_bound(m_known.begin(), m_known.end(), address.ip, IpLess());
    return &*m_known.insert(at, address);
}

std::vector<CPeer*> CPeerManager::ConnectedWithIp(uint32_t ip) const {
    auto range = std::equal_range(m_connected.begin(), m_connected.end(), ip, IpLess());
    return std::vector<CPeer*>(range.first, range.second);
}

int32_t CPeerManager::CountSessionsFrom(const PeerAddress& address) const {
    auto range = std::equal_range(m_connected.begin(), m_connected.end(), address.ip, IpLess());
    return int32_t(range.second - range.first);
}

void CPeerManager::Forget(CPeer* peer) {
    Remove(m_connecting, peer);
    Remove(m_connected, peer);
    Remove(evictionCandidates, peer);
}

// --- addresses -------------------------------------------------------------------

void CPeerManager::AddAddresses(const std::vector<PeerAddress>& addresses, bool connect) {
    std::vector<PeerAddress> list = addresses;
    std::erase_if(list, [](const PeerAddress& a) { return IsBlockedAddress(a.ip); });
    std::erase_if(list, [this](const PeerAddress& a) { return IsConnectedTo(a); });
    if (!list.empty()) {
        std::stable_sort(list.begin(), list.end(), IpAddressLess);
        list.erase(std::unique(list.begin(), list.end(),
                               [](const PeerAddress& a, const PeerAddress& b) {
                                   return a.IsSameAddress(b);
                               }),
                   list.end());
        // Only addresses not known yet take room; a flood of learnt
        // addresses stops at the cap instead of growing the list without end.
        if (m_known.size() + list.size() > kMaxKnownAddresses) CompactAddressList(m_known, Now());
        size_t room = kMaxKnownAddresses - std::min(m_known.size(), kMaxKnownAddresses);
        std::vector<PeerAddress> fresh;
        for (const PeerAddress& a : list) {
            if (room == 0) break;
            auto range = KnownWithIp(a.ip);
            if (std::none_of(range.first, range.second,
                             [&](const PeerAddress& k) { return k.IsSameAddress(a); })) {
                fresh.push_back(a);
                --room;
            }
        }
        m_known.insert(m_known.end(), fresh.begin(), fresh.end());
        CompactAddressList(m_known, Now());
    }
    if (connect) {
        TryInProximityOrder(list, [](const PeerAddress&) { return true; });
    }
}

void CPeerManager::AddPeerUrls(const std::vector<std::string>& urls, bool connect) {
    std::vector<PeerAddress> addresses;
    for (const std::string& url : urls) {
        PeerAddress a;
        a.ParseUrl(url);
        addresses.push_back(a);
    }
    AddAddresses(addresses, connect);
}

bool CPeerManager::IsConnectedTo(const PeerAddress& address) {
    bool found = false;
    for (CPeer* p : ConnectedWithIp(address.ip)) {
        if (p->GetAddress().peerId == address.peerId) {
            found = true;
            // An incoming peer learns its listening port.
            if (address.port != 0 && p->IsIncoming()) p->SetListenPort(address.port);
        } else if (address.port != 0 && p->GetAddress().port == address.port) {
            found = true;
        }
    }
    if (found) return true;
    return address.port != 0 &&
           std::any_of(m_connecting.begin(), m_connecting.end(), [&](const CPeer* p) {
               return p->GetAddress().ip == address.ip && p->GetAddress().port == address.port;
           });
}

void CPeerManager::UpdateKnownPort(const PeerAddress& address) {
    if (address.port == 0) return;
    auto range = KnownWithIp(address.ip);
    bool learnt = false;
    for (auto it = range.first; it != range.second; ++it) {
        // Also the record an incoming link made before its id came.
        const bool own =
            it->peerId == address.peerId || (it->inUse && it->port == 0 && it->peerId == PeerId{});
        if (!own || it->port == address.port) continue;
        it->port = address.port;
        it->peerId = address.peerId;
        learnt = true;
    }
    // A tracker or an earlier link may have listed that address already: the
    // records merge into one, and one without an id is this peer's.
    if (learnt) CompactAddressList(m_known, Now());
    range = KnownWithIp(address.ip);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->IsSameAddress(address) && it->peerId == PeerId{}) it->peerId = address.peerId;
    }
}

void CPeerManager::CountAddressFailure(const PeerAddress& address) {
    auto range = KnownWithIp(address.ip);
    auto it = std::find_if(range.first, range.second,
                           [&](const PeerAddress& k) { return SameRecord(k, address); });
    PeerAddress* record = it != range.second ? &*it : InsertKnown(address);
    if (record) record->CountFailure();
}

void CPeerManager::BlockAddress(const PeerAddress& address, uint32_t seconds) {
    for (CPeer* p : ConnectedWithIp(address.ip)) {
        if (!Contains(m_connected, p)) continue;
        SetRetryAfter(p, seconds);
        p->Disconnect();
    }
}

void CPeerManager::SetRetryAfter(CPeer* peer, uint32_t seconds) {
    peer->SetRetryAfter(seconds);
}

bool CPeerManager::TryInProximityOrder(const std::vector<PeerAddress>& addresses,
                                       const std::function<bool(const PeerAddress&)>& wanted) {
    std::vector<ProximityPair> order;
    ScoreAddressesByProximity(order, addresses);
    std::stable_sort(order.begin(), order.end(), ProximityGreater);
    for (const ProximityPair& pair : order) {
        const PeerAddress& a = addresses[size_t(pair.index)];
        if (wanted(a) && !TryConnect(a)) return false;
    }
    return true;
}

bool CPeerManager::HasLinkTo(const PeerAddress& address) const {
    auto same = [&](const CPeer* p) {
        return p->GetAddress().ip == address.ip && p->GetAddress().port == address.port;
    };
    auto range = std::equal_range(m_connected.begin(), m_connected.end(), address.ip, IpLess());
    return std::any_of(range.first, range.second, same) ||
           std::any_of(m_connecting.begin(), m_connecting.end(), same);
}

bool CPeerManager::IsOwnListenAddress(const PeerAddress& address) {
    const CConnectionManager* cm = GetConnectionManager();
    if (!cm || cm->GetListenPort() == 0 || address.port != cm->GetListenPort()) return false;
    std::vector<uint32_t> own;
    if (const CLocalAddress* local = GetLocalAddress()) {
        own = {local->GetLocalIp(), local->GetReportedIp(), local->GetGatewayIp()};
    }
    uint32_t proxy = 0;
    if (SettingInt<Setting::ProxyType>() != kProxyNone &&
        ParseIpv4(SettingString<Setting::ProxyServer>(), proxy)) {
        own.push_back(proxy);
    }
    return address.ip != 0 && std::find(own.begin(), own.end(), address.ip) != own.end();
}

bool CPeerManager::TryConnect(const PeerAddress& address) {
    const uint32_t now = Now();
    if (address.IsHeldBack(now)) return true;
    auto countOnKnown = [this, &address] {
        auto range = KnownWithIp(address.ip);
        for (auto it = range.first; it != range.second; ++it) {
            if (SameRecord(*it, address)) it->CountFailure();
        }
    };
    if (address.ip == 0) {
        countOnKnown();
        return true;
    }
    // A second link to a peer is dropped by the remote at once (or by us),
    // and a link to ourselves is no peer at all.
    if (address.port != 0 && (HasLinkTo(address) || IsOwnListenAddress(address))) return true;
    if (m_task->GetTaskDisplayStatus() == IPeerTask::kStatusPaused) return false;

    int32_t kept = 0, max = 0;
    m_task->GetConnectionLimits(kept, max);
    const int32_t c = GetConnectionCount();
    const int32_t n = GetConnectingCount();
    const int32_t e = int32_t(evictionCandidates.size());
    if (c < kept) {
        if (n >= 3 * (max - c)) return false;
    } else {
        const int32_t d = max + e - c;
        if (d < 0 || n >= 3 * d) return false;
    }
    if (n > kMaxConnecting) return false;
    if (!MayOpenSession(address, false)) return true;

    if (address.UsesUdpTraversal(m_task->NeedsUdpTraversal())) {
        // The connection, when it comes, arrives as an incoming UDP link.
        m_task->RequestUdpConnect(address);
        CountAddressFailure(address);
        return true;
    }
    if (address.port == 0) {
        countOnKnown();
        return true;
    }
    auto* peer = new CPeer(address, this);
    m_connecting.push_back(peer);
    if (!peer->Connect()) {
        // No link to be had: counted like a connect that failed at once.
        Forget(peer);
        delete peer;
        countOnKnown();
    }
    return true;
}

// --- peer list -------------------------------------------------------------------

void CPeerManager::CollectPeerUrls(std::vector<std::string>& urls) {
    for (CPeer* p : m_connected) {
        if (p->GetAddress().port == 0) continue;
        p->SetAddressTotals(uint32_t(p->ReceiveMeter().GetTotal()),
                            uint32_t(p->SendMeter().GetTotal()));
        urls.push_back(p->GetAddress().FormatUrl());
    }
    const uint32_t now = Now();
    int32_t written = 0;
    for (const bool retries : {false, true}) {
        for (const PeerAddress& a : m_known) {
            if (!a.IsUsable(now) || (a.failures > 0) != retries) continue;
            if (written > kSavedKnownAddresses) return;
            urls.push_back(a.FormatUrl());
            ++written;
        }
    }
}

void CPeerManager::SavePeerList(CXmlDocument& document, XmlNode node) {
    std::vector<std::string> urls;
    CollectPeerUrls(urls);
    for (const std::string& url : urls) {
        XmlNode peer;
        document.AppendTextElement(peer, node, "Peer", url);
    }
}

void CPeerManager::LoadPeerList(const CXmlDocument& document) {
    if (m_peerListLoaded) return;
    std::vector<std::string> urls;
    XmlNodeList peers;
    if (document.SelectNodes("//Varnowen[0]/PeerList[0]/Peer", peers)) {
        for (XmlNode peer : peers) {
            std::string url;
            XmlGetText(peer, url);
            urls.push_back(url);
        }
    }
    // The minute upkeep tries them; its first run comes at the next tick, so
    // a restarted task meets its saved peers again at once, not a minute on.
    AddPeerUrls(urls, false);
    m_minuteTick = platform::GetTickCount() - kMinuteMs - 1;
    m_peerListLoaded = true;
}

// --- peers -----------------------------------------------------------------------

CPeer* CPeerManager::AddIncomingPeer(const PeerAddress& address) {
    if (IsBlockedAddress(address.ip)) return nullptr;
    // Accepted links that have not finished their handshake are capped, so
    // a remote that opens connections and stalls cannot pile up peers.
    const auto halfOpen =
        std::count_if(m_connecting.begin(), m_connecting.end(),
                      [](const CPeer* p) { return !p->GetLink() || p->IsIncoming(); });
    if (halfOpen >= kMaxIncomingHalfOpen) return nullptr;
    if (!IsConnectedTo(address)) {
        const uint32_t now = Now();
        auto range = KnownWithIp(address.ip);
        bool sameId = false;
        for (auto it = range.first; it != range.second; ++it) {
            if (it->HoldsBack(address, now)) return nullptr;
            sameId = sameId || it->peerId == address.peerId;
        }
        if (!sameId) InsertKnown(address);
    }
    auto* peer = new CPeer(address, this);
    m_connecting.push_back(peer);
    return peer;
}

bool CPeerManager::MayOpenSession(const PeerAddress& address, bool consume) {
    int32_t kept = 0, max = 0;
    m_task->GetConnectionLimits(kept, max);
    const int32_t c = GetConnectionCount();
    if (c - int32_t(evictionCandidates.size()) >= max) return false;
    if (consume && c >= max && !evictionCandidates.empty()) {
        CPeer* weakest = evictionCandidates.front();
        // One that took more than five times what it gave waits longer.
        const bool fair = 5 * weakest->ReceiveMeter().GetTotal() >= weakest->SendMeter().GetTotal();
        SetRetryAfter(weakest, fair ? 300 : 960);
        weakest->Disconnect();
    }

    const std::vector<CPeer*> same = ConnectedWithIp(address.ip);
    int32_t idSeeds = 0, idOthers = 0, sessions = 0;
    for (CPeer* p : same) {
        if (p->Extension().IsSessionGranted()) {
            if (consume) p->Extension().SetSessionGranted(false);
            return true;
        }
        // A peer on its way out (parted, closed for a fault) holds no session:
        // the one that follows it from the same address is not refused for it.
        if (p->IsDisconnectRequested()) continue;
        ++sessions;
        const bool seed = p->IsSeed();
        if (p->GetAddress().peerId == address.peerId) (seed ? idSeeds : idOthers)++;
    }
    if (m_task->IsTaskChatRoom() && sessions > 0) return false;
    const bool seeding = m_task->GetTaskDisplayStatus() == IPeerTask::kStatusSeeding;
    const int32_t perIp = seeding ? SettingInt<Setting::SeedMaxSessionPerIP>()
                                  : SettingInt<Setting::DownloadMaxSessionPerIP>();
    if (perIp > 0 && sessions >= perIp) return false;
    const int32_t perDownloader = SettingInt<Setting::MaxSessionPerDownloader>();
    if (perDownloader > 0 && idOthers >= perDownloader) return false;
    const int32_t perSeeder = SettingInt<Setting::MaxSessionPerSeeder>();
    if (perSeeder > 0 && idSeeds >= perSeeder) return false;
    return true;
}

// Two hosts that reach each other only over reliable UDP open their links at
// the same moment from both sides (a request sent directly and one through
// the helper tracker), so several pairs of links come up, and each host keeps
// the first whose handshake passes and refuses the rest. When a lost or late
// package makes the two pick different pairs, each keeps a link whose other
// half is gone, and that dead session fills the per-address limits for every
// later attempt. Both hosts know the same key for a pair: the lower key wins
// on both sides, as long as the session it replaces has carried nothing.
void CPeerManager::PreferUdpPair(CPeer* peer, uint64_t pairKey) {
    if (pairKey == 0) return;
    for (CPeer* p : ConnectedWithIp(peer->GetAddress().ip)) {
        if (p == peer || p->IsTcp() || p->GetAddress().peerId != peer->GetAddress().peerId) continue;
        CPeerLink* link = p->GetLink();
        if (!link || link->GetUdpPairKey() <= pairKey) continue;
        if (p->ReceiveMeter().GetTotal() != 0 || p->SendMeter().GetTotal() != 0) continue;
        p->Disconnect();
    }
}

bool CPeerManager::OnPeerAttached(CPeer* peer) {
    if (!Contains(m_connecting, peer)) return false;
    const uint32_t now = Now();
    auto range = KnownWithIp(peer->GetAddress().ip);
    PeerAddress* matched = nullptr;
    PeerAddress* first = nullptr;
    for (auto it = range.first; it != range.second; ++it) {
        if (it->HoldsBack(peer->GetAddress(), now)) return false;
        // Held back for another peer behind the same address: not this one's.
        if (it->IsHeldBack(now)) continue;
        if (!first) first = &*it;
        if (it->port == peer->GetAddress().port || it->peerId == peer->GetAddress().peerId)
            matched = &*it;
    }
    if (!matched) matched = first;
    if (matched) {
        peer->ReceiveMeter().SetTotal(matched->down);
        peer->SendMeter().SetTotal(matched->up);
        matched->down = matched->up = 0;
        matched->inUse = true;
        matched->failures = -1;
    }
    Remove(m_connecting, peer);
    auto at =
        std::upper_bound(m_connected.begin(), m_connected.end(), peer->GetAddress().ip, IpLess());
    m_connected.insert(at, peer);
    if (peer->IsIncoming()) m_accepted.push_back(peer);
    return true;
}

void CPeerManager::OnPeerDisconnected(CPeer* peer) {
    const uint32_t tick = platform::GetTickCount();
    if (IsConnectedPeer(peer) && peer->IsSeed()) {
        auto seen = std::find_if(
            m_recentSeeds.begin(), m_recentSeeds.end(),
            [&](const RecentSeed& s) { return s.address.IsSameAddress(peer->GetAddress()); });
        if (seen != m_recentSeeds.end())
            seen->tick = tick;
        else
            m_recentSeeds.push_back({peer->GetAddress(), tick});
    }
    Forget(peer);

    const PeerAddress& a = peer->GetAddress();
    auto range = KnownWithIp(a.ip);
    auto it = std::find_if(range.first, range.second,
                           [&](const PeerAddress& k) { return SameRecord(k, a); });
    // The peer may have learnt its listening port or id since it was
    // attached: the record it took is released all the same, or it would
    // stay in use for good.
    if (it == range.second) {
        it = std::find_if(range.first, range.second, [&](const PeerAddress& k) {
            return k.inUse && (k.port == 0 || k.port == a.port || k.peerId == a.peerId);
        });
        if (it != range.second) {
            if (a.port != 0) it->port = a.port;
            it->peerId = a.peerId;
            it->udpPort = a.udpPort;
        }
    }
    PeerAddress* record = it != range.second ? &*it : InsertKnown(a);
    PeerAddress left = a;
    left.down = uint32_t(peer->ReceiveMeter().GetTotal());
    left.up = uint32_t(peer->SendMeter().GetTotal());
    if (record) {
        record->down = left.down;
        record->up = left.up;
        record->retryTime = a.retryTime;
        record->recordHold = a.recordHold;
        ++record->failures;
        record->inUse = false;
        if (record->failures > PeerAddress::kMaxUsableFailures)
            record->failures = PeerAddress::kGivenUp;
        left = *record;
    }
    if (peer->ReceiveMeter().GetTotal() != 0) m_reconnect.push_back(left);
    if (Contains(m_accepted, peer)) Remove(m_accepted, peer);
    delete peer;
}

void CPeerManager::OnConnectFailed(CPeer* peer) {
    Forget(peer);
    Remove(m_accepted, peer);
    const uint32_t now = Now();
    auto range = KnownWithIp(peer->GetAddress().ip);
    for (auto it = range.first; it != range.second; ++it) {
        if (!it->IsSameAddress(peer->GetAddress())) continue;
        it->CountFailure();
        // Met our own id (or another reason to keep away): forgotten.
        if (!it->IsHeldBack(now) && peer->GetAddress().retryTime != 0) {
            m_known.erase(it);
            break;
        }
    }
    delete peer;
}

bool CPeerManager::IsConnectedPeer(const CPeer* peer) const {
    return Contains(m_connected, peer);
}

// --- task-wide events ------------------------------------------------------------

void CPeerManager::BroadcastPeer(const PeerAddress& address) {
    if (!IsPeerExchangeEnabled()) return;
    const std::vector<PeerAddress> one{address};
    ForEachConnected([&](CPeer* p) {
        if (!p->GetAddress().IsSameAddress(address)) p->Extension().SendPeers(one);
    });
}

void CPeerManager::CancelBlockEverywhere(int32_t piece, int32_t begin, int32_t length) {
    ForEachConnected([&](CPeer* p) { p->Transfer().CancelRequest(piece, begin, length); });
}

void CPeerManager::OnPieceComplete(int32_t piece, bool announce) {
    ForEachConnected([&](CPeer* p) { p->OnPieceComplete(announce, piece); });
}

void CPeerManager::OnPieceHashFailed(int32_t piece) {
    ForEachConnected([&](CPeer* p) { p->OnPieceHashFailed(piece); });
}

void CPeerManager::OnPieceReadable(int32_t piece) {
    ForEachConnected([&](CPeer* p) { p->Transfer().OnPieceReadable(piece); });
}

void CPeerManager::ResumeRequests() {
    m_stats.transferSuspended = false;
    ForEachConnected([](CPeer* p) {
        p->Transfer().FillRequests();
        if (CPeerLink* link = p->GetLink()) link->ScheduleWrite();
    });
}

void CPeerManager::ResumeStalledRequests() {
    if (m_stats.transferSuspended) return;
    ForEachConnected([](CPeer* p) {
        if (p->Transfer().AreWritesStalled()) p->Transfer().FillRequests();
    });
}

void CPeerManager::CancelUnwantedRequests() {
    ForEachConnected([](CPeer* p) { p->Transfer().CancelUnwantedRequests(); });
}

// --- periodic work ---------------------------------------------------------------

void CPeerManager::CompactAddresses() {
    CompactAddressList(m_known, Now());
    m_known.shrink_to_fit();
}

IPeerChatRoom* CPeerManager::GetChatRoom() {
    return m_task->GetTaskChatRoom();
}

void CPeerManager::OnMinuteTick() {
    // Our presence is for connected peers: with none, no peer can take it and
    // it is dropped at once, so a room not made yet is not made for it.
    IPeerChatRoom* room = m_connected.empty() ? m_task->FindTaskChatRoom() : GetChatRoom();
    if (room && room->IsChatEnabled()) room->AnnounceChatPresence();
    ForEachConnected([](CPeer* p) { p->OnMinuteTick(); });

    const uint32_t tick = platform::GetTickCount();
    std::erase_if(m_recentSeeds, [tick](const RecentSeed& s) {
        return (tick - s.tick) / 1000 > kRecentSeedSeconds;
    });

    // Peers that sent us data come back first.
    while (!m_reconnect.empty()) {
        const PeerAddress next = m_reconnect.front();
        if (!TryConnect(next)) return;
        m_reconnect.erase(m_reconnect.begin());
    }

    if (m_known.empty()) return;
    const bool traversal = m_task->NeedsUdpTraversal();
    // A copy: connecting may insert into or compact the known list.
    const std::vector<PeerAddress> known = m_known;
    const bool done = TryInProximityOrder(known, [traversal](const PeerAddress& a) {
        return !a.inUse && a.failures <= PeerAddress::kMaxUsableFailures && a.ip != 0 &&
               (a.failures <= 0 || a.UsesUdpTraversal(traversal));
    });
    if (!done) return;
    TryInProximityOrder(known, [](const PeerAddress& a) {
        return !a.inUse && a.ip != 0 && a.failures >= 1 &&
               a.failures <= PeerAddress::kMaxUsableFailures;
    });
}

void CPeerManager::Tick() {
    const uint32_t now = platform::GetTickCount();
    if (now - m_upkeepTick > kCompactMs) {
        m_upkeepTick = now;
        CompactAddresses();
    }
    if (now - m_minuteTick > kMinuteMs) {
        m_minuteTick = now;
        OnMinuteTick();
    }
    // Request pipelines are refilled and parting peers let go once a second.
    if (now - m_requestTick >= kRequestServiceMs) {
        m_requestTick = now;
        ForEachConnected([this](CPeer* p) {
            if (p->IsDisconnectRequested()) {
                p->Disconnect();
                return;
            }
            p->Transfer().UpdatePipelineSize();
            if (!m_stats.transferSuspended) p->Transfer().FillRequests();
        });
    }
}
