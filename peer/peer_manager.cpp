#include "peer/peer_manager.h"

#include <algorithm>

#include "net/connection_manager.h"
#include "net/ip_filter.h"
#include "peer/peer.h"
#include "peer/peer_link.h"
#include "platform/clock.h"

namespace {

std::vector<CPeerManager*>& Managers() {
    static std::vector<CPeerManager*> managers;
    return managers;
}

bool IsBlockedAddress(uint32_t ip) {
    CConnectionManager* cm = GetConnectionManager();
    CIpFilter* filter = cm ? cm->GetIpFilter() : nullptr;
    return filter && filter->IsBlocked(ip);
}

bool Contains(const std::vector<CPeer*>& list, const CPeer* peer) {
    return std::find(list.begin(), list.end(), peer) != list.end();
}

constexpr uint32_t kMinuteMs = 60000;

}  // namespace

const std::vector<CPeerManager*>& GetPeerManagers() {
    return Managers();
}

void TickPeerManagers() {
    const std::vector<CPeerManager*> managers = Managers();
    for (CPeerManager* manager : managers) {
        auto& live = Managers();
        if (std::find(live.begin(), live.end(), manager) != live.end()) manager->Tick();
    }
}

CPeerManager::CPeerManager(IPeerStorage* storage, IPeerTask* task)
    : m_storage(storage), m_task(task) {
    m_lastConnect = m_lastPipeline = m_lastMinute = platform::GetTickCount() - kConnectIntervalMs;
    Managers().push_back(this);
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
    for (CPeer* p : left) delete p;
    for (CPeer* p : leftConnected) delete p;
}

// --- addresses ---------------------------------------------------------------------

PeerAddress* CPeerManager::FindKnown(const PeerAddress& address) {
    for (PeerAddress& known : m_known) {
        if (known.ip == address.ip && known.port == address.port) return &known;
    }
    return nullptr;
}

void CPeerManager::AddAddresses(const std::vector<PeerAddress>& addresses, bool connect) {
    for (const PeerAddress& a : addresses) {
        if (a.ip == 0 || a.port == 0 || IsBlockedAddress(a.ip)) continue;
        if (PeerAddress* known = FindKnown(a)) {
            if (a.peerId != PeerId{}) known->peerId = a.peerId;
            if (a.udpPort) known->udpPort = a.udpPort;
            continue;
        }
        PeerAddress fresh = a;
        fresh.inUse = false;
        fresh.failures = 0;
        fresh.retryTime = 0;
        m_known.push_back(fresh);
    }
    // New addresses are tried at the next tick.
    if (connect) m_lastConnect = platform::GetTickCount() - kConnectIntervalMs;
}

void CPeerManager::AddPeerUrls(const std::vector<std::string>& urls, bool connect) {
    std::vector<PeerAddress> addresses;
    for (const std::string& url : urls) {
        PeerAddress a;
        if (a.ParseUrl(url)) addresses.push_back(a);
    }
    AddAddresses(addresses, connect);
}

void CPeerManager::CollectPeerUrls(std::vector<std::string>& urls) const {
    urls.clear();
    for (const PeerAddress& a : m_known) {
        if (a.ip != 0 && a.port != 0 && a.failures <= PeerAddress::kMaxUsableFailures) {
            urls.push_back(a.FormatUrl());
        }
    }
}

void CPeerManager::SavePeerList(CXmlDocument& document, XmlNode node) const {
    std::vector<std::string> urls;
    CollectPeerUrls(urls);
    for (const std::string& url : urls) {
        XmlNode peer;
        document.AppendTextElement(peer, node, "Peer", url);
    }
}

void CPeerManager::LoadPeerList(const CXmlDocument& document) {
    if (m_peerListLoaded) return;
    m_peerListLoaded = true;
    XmlNodeList peers;
    if (!document.SelectNodes("//Varnowen[0]/PeerList[0]/Peer", peers)) return;
    std::vector<std::string> urls;
    for (XmlNode peer : peers) {
        std::string url;
        if (XmlGetText(peer, url)) urls.push_back(url);
    }
    AddPeerUrls(urls, false);
}

// --- peers -------------------------------------------------------------------------

int32_t CPeerManager::GetIncomingCount() const {
    return int32_t(std::count_if(m_connected.begin(), m_connected.end(),
                                 [](const CPeer* p) { return p->IsIncoming(); }));
}

void CPeerManager::Forget(CPeer* peer) {
    m_connecting.erase(std::remove(m_connecting.begin(), m_connecting.end(), peer),
                       m_connecting.end());
    m_connected.erase(std::remove(m_connected.begin(), m_connected.end(), peer), m_connected.end());
    evictionCandidates.erase(
        std::remove(evictionCandidates.begin(), evictionCandidates.end(), peer),
        evictionCandidates.end());
}

void CPeerManager::Remember(const CPeer& peer, bool failed) {
    PeerAddress* known = FindKnown(peer.m_address);
    if (!known) return;
    known->inUse = false;
    known->peerId = peer.m_address.peerId;
    known->retryTime = peer.m_address.retryTime;
    known->down += uint32_t(peer.m_receiveMeter.GetTotal());
    known->up += uint32_t(peer.m_sendMeter.GetTotal());
    if (failed) {
        known->CountFailure();
    } else {
        known->failures = 0;
    }
}

CPeer* CPeerManager::AddIncomingPeer(const PeerAddress& address) {
    if (CountPeers() >= m_task->GetMaxConnections() || IsBlockedAddress(address.ip)) {
        return nullptr;
    }
    auto* peer = new CPeer(address, this);
    m_connecting.push_back(peer);
    return peer;
}

bool CPeerManager::MayOpenSession(const PeerAddress&, bool) {
    return int32_t(m_connected.size()) < m_task->GetMaxConnections();
}

bool CPeerManager::OnPeerAttached(CPeer* peer) {
    if (!Contains(m_connecting, peer)) return false;
    Forget(peer);
    m_connected.push_back(peer);
    if (PeerAddress* known = FindKnown(peer->m_address)) known->failures = -1;
    return true;
}

void CPeerManager::OnPeerDisconnected(CPeer* peer) {
    Remember(*peer, false);
    Forget(peer);
    delete peer;
}

void CPeerManager::OnConnectFailed(CPeer* peer) {
    Remember(*peer, true);
    Forget(peer);
    delete peer;
}

void CPeerManager::CancelBlockEverywhere(int32_t piece, int32_t begin, int32_t length) {
    for (CPeer* p : std::vector<CPeer*>(m_connected)) {
        if (Contains(m_connected, p)) p->CancelRequest(piece, begin, length);
    }
}

void CPeerManager::OnPieceComplete(int32_t piece, bool announce) {
    for (CPeer* p : std::vector<CPeer*>(m_connected)) {
        if (Contains(m_connected, p)) p->OnPieceComplete(announce, piece);
    }
}

void CPeerManager::OnPieceHashFailed(int32_t piece) {
    for (CPeer* p : std::vector<CPeer*>(m_connected)) {
        if (Contains(m_connected, p)) p->OnPieceHashFailed(piece);
    }
}

void CPeerManager::ResumeRequests() {
    m_stats.transferSuspended = false;
    for (CPeer* p : std::vector<CPeer*>(m_connected)) {
        if (Contains(m_connected, p)) p->FillRequests();
    }
}

void CPeerManager::CancelUnwantedRequests() {
    for (CPeer* p : std::vector<CPeer*>(m_connected)) {
        if (Contains(m_connected, p)) p->CancelUnwantedRequests();
    }
}

void CPeerManager::ConnectSome() {
    const uint32_t now = uint32_t(platform::Time());
    for (PeerAddress& a : m_known) {
        if (CountPeers() >= m_task->GetMaxConnections()) break;
        if (!a.IsUsable(now)) continue;
        auto* peer = new CPeer(a, this);
        a.inUse = true;
        m_connecting.push_back(peer);
        if (!peer->Connect()) {
            a.inUse = false;
            a.CountFailure();
            Forget(peer);
            delete peer;
        }
    }
}

void CPeerManager::Tick() {
    const uint32_t now = platform::GetTickCount();
    if (now - m_lastConnect >= kConnectIntervalMs) {
        m_lastConnect = now;
        ConnectSome();
    }
    const bool minute = now - m_lastMinute >= kMinuteMs;
    if (minute) m_lastMinute = now;
    if (now - m_lastPipeline >= kPipelineIntervalMs) {
        m_lastPipeline = now;
        for (CPeer* p : std::vector<CPeer*>(m_connected)) {
            if (!Contains(m_connected, p)) continue;
            if (minute) {
                p->OnMinuteTick();
                if (!Contains(m_connected, p)) continue;
            }
            if (p->m_disconnectRequested) {
                p->Disconnect();
                continue;
            }
            p->UpdatePipelineSize();
            if (!m_stats.transferSuspended) p->FillRequests();
        }
    }
}
