#include "engine/task_peer_manager.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/engine_core_services.h"
#include "engine/slot_auto_tuner.h"
#include "engine/task.h"
#include "engine/tracker_manager.h"
#include "net/local_address.h"
#include "net/udp_endpoint.h"
#include "peer/chat_channel.h"
#include "peer/peer.h"

namespace {

int32_t ToInt(int64_t value) {
    return int32_t(std::clamp<int64_t>(value, 0, INT32_MAX));
}

// Without an engine (a task on its own) the room has no key: it posts
// nothing and stays empty.
const ChatIdentity* EngineChatIdentity(IEngineCoreServices* core) {
    static const ChatIdentity none;
    return core ? &core->GetChatIdentity() : &none;
}

}  // namespace

CTaskPeerManager::CTaskPeerManager(CTask& task, CTorrentStorage& storage)
    : m_task(task), m_manager(&storage, this) {
    const std::string hash = task.GetInfoHash();
    std::memcpy(m_infoHash.data(), hash.data(), std::min(hash.size(), m_infoHash.size()));
}

CTaskPeerManager* CTaskPeerManager::Of(IPeerManager* manager) {
    auto* peers = dynamic_cast<CPeerManager*>(manager);
    return peers ? dynamic_cast<CTaskPeerManager*>(peers->GetTask()) : nullptr;
}

int32_t CTaskPeerManager::GetConnectedCount() {
    return int32_t(m_manager.GetConnected().size());
}

int32_t CTaskPeerManager::GetConnectingCount() {
    return int32_t(m_manager.GetConnecting().size());
}

int32_t CTaskPeerManager::GetKnownAddressCount() {
    return int32_t(m_manager.GetKnownAddresses().size());
}

int32_t CTaskPeerManager::GetSeedCount() {
    return std::max(int32_t(m_manager.GetRecentSeeds().size()), m_manager.GetStats().seedCount);
}

int32_t CTaskPeerManager::GetConnectedSeedCount() {
    return m_manager.GetStats().seedCount;
}

int32_t CTaskPeerManager::GetDownloadSlots() {
    return m_manager.GetStats().unchokingUsCount;
}

int32_t CTaskPeerManager::GetUploadSlots() {
    return m_manager.GetStats().unchokedCount;
}

int32_t CTaskPeerManager::GetDownloadRate() {
    return ToInt(m_manager.GetStats().shownDownloadMeter.GetRate());
}

int32_t CTaskPeerManager::GetUploadRate() {
    return ToInt(m_manager.GetStats().shownUploadMeter.GetRate());
}

int32_t CTaskPeerManager::GetLongDownloadRate() {
    // The two-minute meter reads a download begun seconds ago at a fraction of
    // its pace, and the time left said hours for minutes: until the meter has
    // seen a whole window, the pace since the start counts as well.
    auto& meter = m_manager.GetStats().payloadDownloadMeter;
    return ToInt(YoungLinkRate(meter.GetRate(), meter.GetTotal(),
                               platform::GetTickCount() - m_startTick, CLongRateMeter::kWindowMs));
}

int64_t CTaskPeerManager::GetDownloadedTotal() {
    return int64_t(m_manager.GetStats().downloadMeter.GetTotal());
}

int64_t CTaskPeerManager::GetUploadedTotal() {
    return int64_t(m_manager.GetStats().uploadMeter.GetTotal());
}

void CTaskPeerManager::SetTransferSuspended(bool suspended) {
    m_manager.GetStats().transferSuspended = suspended;
}

void CTaskPeerManager::ResumeRequests() {
    m_manager.ResumeRequests();
}

void CTaskPeerManager::ResumeStalledRequests() {
    m_manager.ResumeStalledRequests();
}

void CTaskPeerManager::CancelUnwantedRequests() {
    m_manager.CancelUnwantedRequests();
}

void CTaskPeerManager::OnPieceHashFailed(int32_t piece) {
    m_manager.OnPieceHashFailed(piece);
}

void CTaskPeerManager::OnPieceComplete(int32_t piece, bool announce) {
    m_manager.OnPieceComplete(piece, announce);
}

void CTaskPeerManager::OnPieceReadable(int32_t piece) {
    m_manager.OnPieceReadable(piece);
}

void CTaskPeerManager::AddPeerUrls(const std::vector<std::string>& urls, bool connect) {
    m_manager.AddPeerUrls(urls, connect);
}

void CTaskPeerManager::CollectPeerUrls(std::vector<std::string>& urls) {
    m_manager.CollectPeerUrls(urls);
}

void CTaskPeerManager::SavePeerList(CXmlDocument& document, XmlNode node) {
    m_manager.SavePeerList(document, node);
}

void CTaskPeerManager::LoadPeerList(const CXmlDocument& document) {
    m_manager.LoadPeerList(document);
}

bool CTaskPeerManager::IsTaskPeerExchangeEnabled() {
    return m_task.GetRecord().PeerInfoExchangeEnabled;
}

CChatRoom* CTaskPeerManager::GetTaskChatRoom() {
    // A room per run, made when first asked for: most tasks never chat. The
    // task empties its room when it stops, and the next run reads the chat
    // log afresh before it writes it again.
    if (!m_chat)
        m_chat = std::make_unique<CChatRoom>(
            m_manager, EngineChatIdentity(m_task.GetServices().core), m_task.GetChatLogPath());
    // The task's flag and completed size may change while it runs; the room
    // sees them as they are whenever it is used.
    m_chat->m_taskChatEnabled = m_task.GetRecord().ChatEnabled;
    m_chat->m_completedSize = m_task.IsChatRoom() ? -1 : m_task.GetCompletedSize();
    return m_chat.get();
}

// A room never asked for has announced no presence, read no log and met no
// member: there is nothing to say, write or count.
void CTaskPeerManager::AnnounceChatLogout() {
    if (m_chat) GetTaskChatRoom()->AnnounceChatLogout();
}

bool CTaskPeerManager::SaveChatLog() {
    return !m_chat || m_chat->SaveLog();
}

int32_t CTaskPeerManager::GetChatMemberCount() {
    return m_chat ? int32_t(m_chat->GetChannel().GetMembers().size()) : 0;
}

bool CTaskPeerManager::IsTaskChatRoom() {
    return m_task.IsChatRoom();
}

bool CTaskPeerManager::IsTaskSeedOnly() {
    return m_task.GetRecord().SeedOnly;
}

int32_t CTaskPeerManager::GetTaskPriorityValue() {
    return m_task.GetPriority();
}

bool CTaskPeerManager::GetTaskUploadLimit(int32_t& limit) {
    if (!m_task.GetRecord().TaskSpecConfig) return false;
    limit = m_task.GetRecord().UploadRateMax;
    return true;
}

void CTaskPeerManager::AddTaskDownload(int64_t bytes) {
    m_task.AddSessionDownload(bytes);
}

void CTaskPeerManager::AddTaskUpload(int64_t bytes) {
    m_task.AddSessionUpload(bytes);
}

int32_t CTaskPeerManager::GetTaskDisplayStatus() {
    return m_task.GetDisplayStatus();
}

void CTaskPeerManager::GetConnectionLimits(int32_t& kept, int32_t& max) {
    // A task has no connection counts of its own yet: the tuner's apply.
    static const CSlotAutoTuner defaults;
    const CSlotAutoTuner* engineTuner = m_task.GetServices().slotTuner;
    const CSlotAutoTuner& tuner = engineTuner ? *engineTuner : defaults;
    kept = tuner.GetConnectedPeersKept();
    max = tuner.GetConnectedPeersMax();
}

bool CTaskPeerManager::NeedsUdpTraversal() {
    CLocalAddress* local = GetLocalAddress();
    return local && local->NeedsUdpTraversal();
}

void CTaskPeerManager::RequestUdpConnect(const PeerAddress& address) {
    if (IEngineCoreServices* core = m_task.GetServices().core) {
        if (CUdpEndpoint* udp = core->GetUdpEndpoint()) {
            udp->SendConnectRequest(Ipv4ToString(address.ip), address.udpPort, m_infoHash,
                                    uint64_t(m_task.GetTotalSize()));
        }
    }
    if (CTrackerManager* trackers = m_task.GetTrackerManager())
        trackers->SendRelayRequest(address.ip, address.udpPort);
}
