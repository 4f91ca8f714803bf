// The connection manager as its sockets, its links and its listening socket
// see it: each of those declares what it needs in its own header, and this
// hands every call to the manager of the moment.
#include "net/connection_manager.h"
#include "net/engine_socket.h"
#include "net/listen_socket.h"
#include "net/stream_link.h"

namespace {

class CManagerAsOwner final : public IEngineSocketOwner,
                              public IListenSocketOwner,
                              public IStreamLinkOwner {
public:
    // --- IEngineSocketOwner ---
    void QueueConnect(CEngineSocket* socket, const std::string& host, unsigned port,
                      int priority) override {
        Manager().QueueConnect(socket, host, port, priority);
    }
    void RemoveFromConnectQueues(CEngineSocket* socket) override {
        Manager().RemoveFromConnectQueues(socket);
    }
    void CountConnecting(int delta) override { Manager().m_connectingCount += delta; }

    // --- IListenSocketOwner ---
    bool HasTasks() override { return Manager().HasTasks(); }
    bool CanAcceptIncoming() override { return Manager().CanAcceptIncoming(); }
    CStreamLink* CreatePeerLink() override { return Manager().CreatePeerLink(); }
    void DestroyPeerLink(CStreamLink* link) override { Manager().DestroyPeerLink(link); }
    void NoteAcceptFailure(int error) override { Manager().NoteAcceptFailure(error); }
    CIpFilter* GetIpFilter() override { return Manager().GetIpFilter(); }
    void AddIncomingLink(CStreamLink* link) override { Manager().AddIncomingLink(link); }

    // --- IStreamLinkOwner ---
    int GetUploadSlotsKept() override { return Manager().GetUploadSlotsKept(); }
    void RequestWrite(CStreamLink* link) override { Manager().RequestWrite(link); }
    void Schedule() override { Manager().Schedule(); }
    void RemoveLink(CStreamLink* link) override { Manager().RemoveLink(link); }
    uint32_t LimitReadSize(uint32_t room) override { return Manager().LimitReadSize(room); }
    void CountDownload(int32_t n) override { Manager().CountDownload(n); }
    void CountUpload(int32_t n) override { Manager().CountUpload(n); }
    int64_t GetGlobalUploadRate() override { return Manager().m_uploadMeter.GetRate(); }
    int64_t AcknowledgementRoom() override { return Manager().AcknowledgementRoom(); }
    void SpendAcknowledged(int64_t n) override { Manager().SpendAcknowledged(n); }
    void WaitForAcknowledgementRoom(CStreamLink* link) override {
        Manager().WaitForAcknowledgementRoom(link);
    }

private:
    // Only reached through the getters below, which hand this out while
    // there is a manager.
    static CConnectionManager& Manager() { return *GetConnectionManager(); }
};

CManagerAsOwner g_owner;

}  // namespace

IEngineSocketOwner* GetEngineSocketOwner() {
    return GetConnectionManager() ? &g_owner : nullptr;
}

IListenSocketOwner* GetListenSocketOwner() {
    return GetConnectionManager() ? &g_owner : nullptr;
}

IStreamLinkOwner* GetStreamLinkOwner() {
    return GetConnectionManager() ? &g_owner : nullptr;
}
