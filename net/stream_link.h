#pragma once
// The engine's byte-stream connection. The derived class (the peer link)
// reads and consumes the received bytes, queues bytes to send and sets the
// pending mark; the connection manager's scheduler calls PumpSend to
// move bytes out, and the link asks the derived class for more through the
// two pump operations. A link runs in TCP mode (its own socket) or, for its
// whole life, in reliable-UDP mode over the UDP endpoint.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "net/engine_socket.h"
#include "net/reliable_udp_stream.h"
#include "net/udp_packet_sink.h"

class CStreamLink;
class CUdpEndpoint;

// What a link needs of the connection manager that owns and schedules it:
// writes asked for, the global limits and counters, and its leaving.
class IStreamLinkOwner {
public:
    virtual int GetUploadSlotsKept() = 0;
    virtual void RequestWrite(CStreamLink* link) = 0;
    virtual void Schedule() = 0;
    virtual void RemoveLink(CStreamLink* link) = 0;
    virtual uint32_t LimitReadSize(uint32_t room) = 0;
    virtual void CountDownload(int32_t n) = 0;
    virtual void CountUpload(int32_t n) = 0;
    // What the engine sends now, over every link.
    virtual int64_t GetGlobalUploadRate() = 0;
    virtual int64_t AcknowledgementRoom() = 0;
    virtual void SpendAcknowledged(int64_t n) = 0;
    // The link holds first acknowledgements for want of room: it is called
    // back (FlushHeldAcknowledgements) at the moment the budgets have room.
    virtual void WaitForAcknowledgementRoom(CStreamLink* link) = 0;

protected:
    ~IStreamLinkOwner() = default;
};

// The connection manager as its links see it while it exists; null otherwise.
IStreamLinkOwner* GetStreamLinkOwner();

class CStreamLink : public CEngineSocket, public CUdpPacketSink, private IReliableUdpStreamHost {
public:
    enum Mode : uint8_t { kModeUdp = 0, kModeTcp = 1 };

    CStreamLink();
    ~CStreamLink() override;

    void OnReceive(int error) override;
    void OnSend(int error) override;
    void Disconnect(int reason) override;

    // --- what the derived class provides ---
    virtual bool CanSend() { return true; }
    virtual bool CanReceive() { return true; }
    virtual void OnSent(uint32_t bytes) { (void)bytes; }
    virtual void OnReceived(uint32_t bytes) { (void)bytes; }
    virtual bool PumpBulkData() { return false; }
    virtual bool PumpControlData() { return false; }
    virtual int32_t GetDownloadRate() { return 0; }
    virtual int32_t GetUploadRate() { return 0; }
    virtual bool IsBusy() { return true; }
    virtual void Log(std::string text) { (void)text; }
    // What the connection manager asks of a peer link: whether its peer
    // handshake has arrived, and whether it may send piece data now.
    virtual bool IsHandshakeReceived() const { return false; }
    virtual bool CanSendPieceData() { return true; }

    // --- operations ---
    // When connected, not blocked and pending: asks the manager to schedule it.
    void ScheduleWrite();
    void PumpSend(bool refill);
    // The upload rate PumpSend's refill test goes by.
    int64_t GetRefillRate();
    void ResumeSending();
    void TuneBuffers();
    void TuneSocketBuffers();
    // Between two tunings by the choking pass: a TCP link that now sends
    // faster than its send chunk was chosen for gets the larger chunk at
    // once (it only grows here).
    void GrowBuffersWithRate();
    // The send chunk of a TCP link for its upload rate in bytes/s: the
    // setting's when set, small near the global upload limit.
    static uint32_t SendChunkFor(int64_t rate);
    uint32_t GetReceivedSize() const;
    void ConsumeReceived(uint32_t n);
    void GetPeerAddress(std::string& address, unsigned& port);
    // Over reliable UDP: the same number on both ends of the link (the lower of the
    // two sides' ids), so two hosts holding several links to each other can
    // prefer the same one. 0 over TCP.
    uint64_t GetUdpPairKey() const;
    void FlushTcp();

    // Reliable-UDP mode, for the link's whole life: its bytes travel in packages over the
    // endpoint, which registers the link as the sink of its NAT-helper entry.
    void SetUdpMode(CUdpEndpoint* endpoint);
    // The endpoint's calls for the link's entry (stream_link_udp.cpp).
    void OnDatagram(const uint8_t* data, size_t length) override;
    void OnTimer() override;  // about once a second
    void OnQueueRound() override;
    void OnDatagramSent(uint64_t position, uint16_t length) override;
    // The download budgets have room again for the first acknowledgements it held.
    void FlushHeldAcknowledgements();
    const CReliableUdpStream* GetUdpStream() const { return m_udpStream.get(); }

    // True when the link held unsent data at the last call and never sent
    // it all since: the remote takes nothing. Starts the next span.
    bool TakeKeptUnsentData();

    bool IsTcpMode() const { return m_mode == kModeTcp; }
    bool IsBlocked() const { return m_blocked; }
    bool IsPending() const { return m_pending; }

    // --- the send buffer: every writer goes through these ---
    // Bytes behind those already queued. Queuing does not mark the link
    // pending: a writer whose bytes may wait for the next data leaves it.
    void QueueBytes(const void* data, size_t length) {
        const auto* bytes = static_cast<const char*>(data);
        m_sendBuffer.insert(m_sendBuffer.end(), bytes, bytes + length);
    }
    // Room for `length` bytes behind the queued ones, filled in place (a
    // block read straight from the store); false when the memory cannot be
    // had. `offset` names the room for SendRoom and ReleaseSendRoom.
    bool ReserveSendRoom(size_t length, size_t& offset) noexcept {
        offset = m_sendBuffer.size();
        try {
            m_sendBuffer.resize(offset + length);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Valid until the next write to the buffer.
    char* SendRoom(size_t offset) { return m_sendBuffer.data() + offset; }
    // Reserved room left unfilled goes; what was queued behind it stays.
    void ReleaseSendRoom(size_t offset, size_t length) {
        m_sendBuffer.erase(m_sendBuffer.begin() + std::ptrdiff_t(offset),
                           m_sendBuffer.begin() + std::ptrdiff_t(offset + length));
    }
    // The link has data to send; ScheduleWrite asks the scheduler to pump it.
    void MarkPending() { m_pending = true; }
    // Bytes queued, sent or not (over reliable UDP the buffer also holds
    // what awaits its acknowledgement).
    size_t GetQueuedSize() const { return m_sendBuffer.size(); }
    // What is queued, taken away unsent (a link without a socket).
    std::string TakeQueued();

    // --- the received bytes ---
    const char* GetReceivedData() const { return m_receiveBuffer.data(); }
    // Bytes taken in as the socket would deliver them (a link without one).
    void AppendReceived(const void* data, size_t length);

    // The link's place in the choking pass's upload order (lower sends first).
    int32_t GetUploadRank() const { return m_uploadRank; }
    void SetUploadRank(int32_t rank) { m_uploadRank = rank; }
    // The send size per flush.
    uint32_t GetSendChunk() const { return m_sendChunk; }
    // A link that must not write to its socket (one that has none) says it
    // is blocked.
    void SetBlocked(bool blocked) { m_blocked = blocked; }

    // The most bytes one TCP receive call takes, whatever the window: the
    // receive buffer holds no more than this beyond an unfinished message.
    static constexpr uint32_t kMaxReadSize = 262144;

protected:
    // An encoder that appends to a byte vector writes straight behind the
    // queued bytes; like QueueBytes it does not mark the link pending.
    template <class Encode>
    void QueueEncoded(Encode&& encode) {
        encode(m_sendBuffer);
    }

    // Reliable-UDP mode (stream_link_udp.cpp): the acknowledged front of the
    // send buffer is dropped, unsent data goes out as packages, and the link
    // leaves the endpoint when it disconnects.
    void EraseAcknowledged();
    void SendPackages();
    void DisconnectUdp();

private:
    // What the stream asks of its link.
    void SendStreamPackage(CReliableUdpStream& stream, size_t index, const char* data) override;
    void OnStreamAcknowledged(uint32_t bytes) override;
    void OnStreamHeadAcknowledged() override;
    void OnStreamReceived(uint32_t bytes) override;
    bool IsStreamConnected() const override;
    int64_t AcknowledgementRoom() override;
    void OnStreamAcknowledging(uint32_t bytes) override;

    int32_t m_uploadRank = 1000;
    bool m_pending = false;
    ReceiveBuffer m_receiveBuffer;
    std::vector<char> m_sendBuffer;
    uint8_t m_mode = kModeTcp;
    uint32_t m_window = 1048576;
    uint32_t m_sendChunk = 2048;
    bool m_blocked = false;
    CUdpEndpoint* m_udpEndpoint = nullptr;
    std::unique_ptr<CReliableUdpStream> m_udpStream;  // only in reliable-UDP mode
    // Bytes of the send buffer not yet handed to the socket or sent as packages.
    size_t UnsentBytes() const;
    void NoteSendBufferState();
    // Everything was sent at some moment since TakeKeptUnsentData.
    bool m_sendBufferEmptied = true;
    // PumpBulkData, noting when this connection first sent bulk data.
    bool PumpBulk();
    // The connection (its connect tick) that sent bulk data first at
    // m_bulkStartTick, with m_sentAtBulkStart bytes sent before.
    bool m_bulkStarted = false;
    uint32_t m_bulkConnectTick = 0;
    uint32_t m_bulkStartTick = 0;
    uint64_t m_sentAtBulkStart = 0;
};
