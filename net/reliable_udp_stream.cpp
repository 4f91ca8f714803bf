#include "net/reliable_udp_stream.h"

#include <algorithm>
#include <cstring>

#include "core/encoding.h"
#include "net/udp_datagram.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kRequestedResendMs = 1000;
// After a timed resend the segment waits for the peer's request rather than for another
// time-out, so a lost resend does not flood a congested path.
constexpr uint32_t kResendBackoffMs = 100000;
constexpr uint32_t kKeepAliveIdleMs = 3000;
constexpr uint32_t kAckKeepAliveIdleMs = 700;

// Keep-alives carry a number instead of a position; one count for every link.
uint64_t g_keepAliveNumber = 1;

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    size_t at = out.size();
    out.resize(at + 2);
    WriteUInt16BE(out.data() + at, value);
}

void Put48(std::vector<uint8_t>& out, uint64_t value) {
    size_t at = out.size();
    out.resize(at + kUdpPositionSize);
    WriteUInt48BE(out.data() + at, value);
}

uint64_t EndOf(const InFlightPackage& p) {
    return p.position + p.length;
}
uint64_t EndOf(const ReceivedPackage& p) {
    return p.position + p.length;
}

}  // namespace

CReliableUdpStream::CReliableUdpStream(IReliableUdpStreamHost& host, ReliableUdpLinkState state)
    : m_host(host), m_link(state) {}

// --- Lookups. Both queues are sorted by position and never overlap, so their ends are
// sorted too. ---

size_t CReliableUdpStream::FindInFlight(uint64_t position) const {
    auto it = std::lower_bound(m_inFlight.begin(), m_inFlight.end(), position,
                               [](const InFlightPackage& p, uint64_t x) { return p.position < x; });
    if (it == m_inFlight.end() || it->position != position) return m_inFlight.size();
    return size_t(it - m_inFlight.begin());
}

size_t CReliableUdpStream::FirstInFlightEndingAfter(uint64_t position) const {
    auto it = std::upper_bound(m_inFlight.begin(), m_inFlight.end(), position,
                               [](uint64_t x, const InFlightPackage& p) { return x < EndOf(p); });
    return size_t(it - m_inFlight.begin());
}

size_t CReliableUdpStream::FirstReceivedEndingAfter(uint64_t position) const {
    auto it = std::upper_bound(m_received.begin(), m_received.end(), position,
                               [](uint64_t x, const ReceivedPackage& p) { return x < EndOf(p); });
    return size_t(it - m_received.begin());
}

// --- Sending ---

uint32_t CReliableUdpStream::GetSendWindow() const {
    // What was acknowledged over the last second: this period's bytes and the share
    // of the one before that still lies within it. A window that went from one to two
    // seconds of the pace and back as the periods turned would let a paced stream in
    // by bursts.
    uint32_t since = platform::GetTickCount() - m_ackPeriodStart;
    uint64_t now = m_ackedNow, before = m_ackedBefore;
    if (since >= 2000) {
        now = before = 0;
    } else if (since >= 1000) {
        before = now;
        now = 0;
        since -= 1000;
    }
    const uint64_t recent = now + before * (1000 - since) / 1000;
    return uint32_t(std::clamp<uint64_t>(recent, kMinSendWindow, UINT32_MAX));
}

bool CReliableUdpStream::SendPackages(uint32_t sendChunk) {
    const uint32_t now = platform::GetTickCount();
    const uint32_t window = GetSendWindow();
    while (m_sentCount < m_link.sendBuffer.size() && m_sentCount < window) {
        const uint16_t n =
            uint16_t(std::min<size_t>(kMaxSegment, m_link.sendBuffer.size() - m_sentCount));
        m_inFlight.push_back({m_sendBase + m_sentCount, n, now, GetRto()});
        const size_t offset = m_sentCount;
        m_sentCount += n;
        m_host.SendStreamPackage(*this, m_inFlight.size() - 1, m_link.sendBuffer.data() + offset);
    }
    return m_sentCount > sendChunk || m_sentCount < m_link.sendBuffer.size();
}

void CReliableUdpStream::EraseAcknowledged() {
    uint64_t first = m_sendBase + m_sentCount;
    for (const InFlightPackage& p : m_inFlight) {
        if (p.length != 0) {
            first = p.position;
            break;
        }
    }
    if (first <= m_sendBase) return;
    const uint64_t done = first - m_sendBase;
    const size_t erase = size_t(std::min<uint64_t>(done, m_link.sendBuffer.size()));
    m_link.sendBuffer.erase(m_link.sendBuffer.begin(), m_link.sendBuffer.begin() + erase);
    m_sentCount -= uint32_t(std::min<uint64_t>(done, m_sentCount));
    m_sendBase = first;
}

bool CReliableUdpStream::BuildPackage(uint64_t connectionId, size_t index, const char* data,
                                      std::vector<uint8_t>& out) {
    if (index >= m_inFlight.size()) return false;
    InFlightPackage& package = m_inFlight[index];
    const size_t segment = package.length;
    auto budgetSpent = [&] { return out.size() + segment > kListBudget; };

    out.clear();
    out.reserve(kMaxPackageSize);
    out.resize(kUdpPackageHeaderSize);
    WriteUInt64BE(out.data(), kUdpPackageMagic);
    WriteUInt64BE(out.data() + 8, connectionId);
    WriteUInt32BE(out.data() + 16, 0);

    const uint32_t now = platform::GetTickCount();
    // Acknowledgements: the segments held whose acknowledgement is not yet confirmed,
    // those never acknowledged first, then those acknowledged a while ago without a
    // confirmation. Listing every unconfirmed one in order would repeat the oldest in
    // every package while the newest wait past the budget.
    size_t countAt = out.size();
    uint16_t count = 0;
    Put16(out, 0);
    m_listed.clear();
    // Part of the budget is kept for the gap requests: a package full of
    // acknowledgements would otherwise ask for the first gap only, and the others would
    // wait for the timer.
    const size_t reserve = std::min<size_t>(kRequestReserve, (kListBudget - segment) / 2);
    auto acksSpent = [&] { return out.size() + segment + reserve > kListBudget; };
    // First acknowledgements go in the order of the stream, so the peer's head moves.
    int64_t room = m_unacked == 0 ? 0 : m_host.AcknowledgementRoom();
    uint32_t fresh = 0;
    for (int pass = 0; pass < 2 && !acksSpent(); ++pass) {
        if (pass == 0 ? m_unacked == 0 || room <= 0 : m_unconfirmed == 0) continue;
        for (size_t i = 0; i < m_received.size(); ++i) {
            const ReceivedPackage& p = m_received[i];
            if (p.confirmed) continue;
            if (pass == 0 ? p.acked : !p.acked || now - p.ackTick < kReAckMs) continue;
            Put48(out, p.position);
            m_listed.push_back(i);
            ++count;
            if (pass == 0) {
                fresh += p.length;
                room -= p.length;
            }
            if (acksSpent() || (pass == 0 && room <= 0)) break;
        }
    }
    WriteUInt16BE(out.data() + countAt, count);

    // Confirmations, oldest first; used up only once the package is really built.
    countAt = out.size();
    uint16_t confirmations = 0;
    Put16(out, 0);
    for (uint64_t position : m_acksToConfirm) {
        Put48(out, position);
        ++confirmations;
        if (budgetSpent()) break;
    }
    WriteUInt16BE(out.data() + countAt, confirmations);

    // Requests: the gaps after the in-order point, then where the received data ends.
    countAt = out.size();
    count = 0;
    Put16(out, 0);
    uint64_t x = m_receiveBase + m_inOrderCount;
    bool spent = false;
    for (size_t i = FirstReceivedEndingAfter(x); i < m_received.size(); ++i) {
        const ReceivedPackage& p = m_received[i];
        if (p.position == x) {
            x = EndOf(p);
            continue;
        }
        uint64_t gap = p.position - x;
        while (gap > 0xFFFF) {
            Put48(out, x);
            Put16(out, 0xFFFF);
            ++count;
            x += 0xFFFF;
            gap -= 0xFFFF;
            if (budgetSpent()) {
                spent = true;
                break;
            }
        }
        // The rest of the gap; when the budget ran out while splitting, the rest may be
        // longer than a request can say, and the later part is asked for next time.
        Put48(out, x);
        Put16(out, uint16_t(std::min<uint64_t>(gap, 0xFFFF)));
        ++count;
        x = EndOf(p);
        if (spent || budgetSpent()) break;
    }
    Put48(out, x);
    Put16(out, 0);
    ++count;
    WriteUInt16BE(out.data() + countAt, count);

    // The segment.
    Put48(out, package.position);
    Put16(out, package.length);
    if (segment != 0 && data) out.insert(out.end(), data, data + segment);
    if (out.size() >= kMaxPackageSize) {
        out.clear();
        m_listed.clear();
        return false;
    }

    for (uint16_t i = 0; i < confirmations; ++i) {
        m_acksQueued.erase(m_acksToConfirm.front());
        m_acksToConfirm.pop_front();
    }
    for (size_t i : m_listed) {
        ReceivedPackage& p = m_received[i];
        if (!p.acked) --m_unacked;
        p.acked = true;
        p.ackTick = now;
    }
    package.sendTick = now;
    package.sendSerial = ++m_packageSerial;
    m_link.lastSendTick = now;
    if (fresh > 0) m_host.OnStreamAcknowledging(fresh);
    return true;
}

// --- Receiving ---

void CReliableUdpStream::ReadAcknowledgements(const uint8_t* entries, uint32_t count,
                                              uint32_t& acknowledged, bool& headAcknowledged) {
    const uint32_t now = platform::GetTickCount();
    const uint64_t sentEnd = m_sendBase + m_sentCount;
    for (uint32_t i = 0; i < count; ++i) {
        const uint64_t x = UdpPackagePosition(entries, i);
        // Nothing at or beyond the end of what was sent can be acknowledged, so such an
        // entry is not worth a confirmation either.
        if (x >= sentEnd) continue;
        if (m_acksToConfirm.size() < kMaxAcksToConfirm && m_acksQueued.insert(x).second)
            m_acksToConfirm.push_back(x);
        const size_t at = FindInFlight(x);
        if (at == m_inFlight.size() || m_inFlight[at].length == 0) continue;
        const InFlightPackage& p = m_inFlight[at];
        acknowledged += p.length;
        if (at == 0) headAcknowledged = true;
        if (int32_t(p.sendSerial - m_ackedSerial) > 0) m_ackedSerial = p.sendSerial;
        m_rttSamples.push_back(uint16_t(std::min<uint32_t>((now - p.sendTick) / 1000, 0xFFFF)));
        if (m_rttSamples.size() > kMaxRttSamples) m_rttSamples.pop_front();
        m_inFlight.erase(m_inFlight.begin() + ptrdiff_t(at));
    }
}

void CReliableUdpStream::ReadConfirmations(const uint8_t* entries, uint32_t count) {
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
        if (m_received.empty()) break;
        const uint64_t x = UdpPackagePosition(entries, i);
        // Only positions of segments held are looked for.
        if (x < m_received.front().position || x > m_received.back().position) continue;
        auto it =
            std::lower_bound(m_received.begin(), m_received.end(), x,
                             [](const ReceivedPackage& p, uint64_t v) { return p.position < v; });
        if (it == m_received.end() || it->position != x || it->confirmed) continue;
        if (!it->acked) --m_unacked;
        it->acked = true;
        it->confirmed = true;
        --m_unconfirmed;
        any = true;
    }
    // Confirmed segments before the in-order point serve nothing any more; left in
    // place they would lengthen every walk of the queue.
    if (any) DropConfirmed(FirstReceivedEndingAfter(m_receiveBase + m_inOrderCount));
}

void CReliableUdpStream::ReadRequests(const uint8_t* entries, uint32_t count) {
    const uint64_t sentEnd = m_sendBase + m_sentCount;
    // A requested segment whose last copy went out before a package the peer has
    // acknowledged was lost: it goes again now rather than after a time-out of seconds.
    // Its new copy is newer than every acknowledgement, so the next requests do not
    // send it again until something sent after it arrives. Where the peer's data ends
    // is only a hint: what follows may still be on its way behind a resend.
    std::vector<uint64_t> resend;
    auto lost = [&](const InFlightPackage& p) {
        return p.length != 0 && int32_t(m_ackedSerial - p.sendSerial) > 0;
    };
    auto ask = [&](InFlightPackage& p, bool gap) {
        SetResendTimeout(p, kRequestedResendMs);
        if (gap && lost(p) && (resend.empty() || resend.back() != p.position))
            resend.push_back(p.position);
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint64_t x = 0;
        uint16_t n = 0;
        UdpPackageRequest(entries, i, x, n);
        if (n == 0 && x < sentEnd) {
            // The peer's data ends at x: the segment from there on was probably lost.
            auto it = std::lower_bound(
                m_inFlight.begin(), m_inFlight.end(), x,
                [](const InFlightPackage& p, uint64_t v) { return p.position < v; });
            if (it != m_inFlight.end()) ask(*it, false);
        }
        // The segment overlapping [x, x + n); for n 0 the one holding x past its start.
        const size_t at = FirstInFlightEndingAfter(x);
        if (at < m_inFlight.size() && m_inFlight[at].position < x + n) ask(m_inFlight[at], n != 0);
    }
    for (uint64_t position : resend) {
        const size_t at = FindInFlight(position);
        if (at == m_inFlight.size()) continue;
        const InFlightPackage& p = m_inFlight[at];
        if (!lost(p)) continue;  // asked for twice in this package
        const uint64_t offset = p.position - m_sendBase;
        if (p.position < m_sendBase || offset + p.length > m_link.sendBuffer.size()) continue;
        m_host.SendStreamPackage(*this, at, m_link.sendBuffer.data() + offset);
        if (!m_host.IsStreamConnected()) return;
    }
}

void CReliableUdpStream::DropConfirmed(size_t stop) {
    auto end = m_received.begin() + ptrdiff_t(std::min(stop, m_received.size()));
    auto kept = std::remove_if(m_received.begin(), end,
                               [](const ReceivedPackage& p) { return p.confirmed; });
    m_received.erase(kept, end);
}

bool CReliableUdpStream::StoreSegment(uint64_t position, const uint8_t* data, uint16_t length,
                                      uint32_t window) {
    const uint64_t inOrderEnd = m_receiveBase + m_inOrderCount;
    if (position < inOrderEnd || position > m_receiveBase + window) return false;
    size_t at = FirstReceivedEndingAfter(position);
    if (at < m_received.size() && m_received[at].position < position + length) return false;
    if (m_received.size() >= kMaxReceivedPackages) {
        // Confirmed segments wholly before the in-order point serve nothing any more:
        // they are neither acknowledged again nor looked at by the gap walk.
        DropConfirmed(FirstReceivedEndingAfter(inOrderEnd));
        if (m_received.size() >= kMaxReceivedPackages) return false;
        at = FirstReceivedEndingAfter(position);
    }
    m_received.insert(m_received.begin() + ptrdiff_t(at), {position, length, false, 0, false});
    ++m_unacked;
    ++m_unconfirmed;
    const size_t offset = size_t(position - m_receiveBase);
    if (m_link.receiveBuffer.size() < offset + length)
        m_link.receiveBuffer.resize(offset + length, 0);
    std::memcpy(m_link.receiveBuffer.data() + offset, data, length);
    m_host.OnStreamStored(length);
    return true;
}

void CReliableUdpStream::AdvanceInOrder() {
    const uint64_t oldEnd = m_receiveBase + m_inOrderCount;
    uint64_t x = oldEnd;
    for (size_t i = FirstReceivedEndingAfter(x); i < m_received.size(); ++i) {
        const ReceivedPackage& p = m_received[i];
        if (p.position != x) break;
        x = EndOf(p);
    }
    if (x == oldEnd) return;
    // Confirmed segments up to the old in-order end are dropped; unconfirmed ones stay
    // until the peer has our acknowledgement.
    auto stop =
        std::upper_bound(m_received.begin(), m_received.end(), oldEnd,
                         [](uint64_t v, const ReceivedPackage& p) { return v < p.position; });
    DropConfirmed(size_t(stop - m_received.begin()));

    m_inOrderCount = uint32_t(x - m_receiveBase);
    const uint32_t fresh = m_inOrderCount - m_reportedCount;
    m_reportedCount = m_inOrderCount;
    m_host.OnStreamReceived(fresh);
}

void CReliableUdpStream::OnDatagram(const uint8_t* data, size_t length, uint32_t window) {
    // The sections take effect in order up to the first one that is damaged.
    UdpPackageView package;
    ParseUdpPackage(data, length, package);
    if (package.sections < 1) return;
    uint32_t acknowledged = 0;
    bool head = false;
    ReadAcknowledgements(package.acknowledgements, package.acknowledgementCount, acknowledged,
                         head);
    if (acknowledged > 0) {
        const uint32_t now = platform::GetTickCount();
        if (now - m_ackPeriodStart >= 1000) {
            m_ackedBefore = now - m_ackPeriodStart >= 2000 ? 0 : m_ackedNow;
            m_ackedNow = 0;
            m_ackPeriodStart = now;
        }
        m_ackedNow += acknowledged;
        m_host.OnStreamAcknowledged(acknowledged);
        if (!m_host.IsStreamConnected()) return;
    }
    if (head) {
        m_host.OnStreamHeadAcknowledged();
        if (!m_host.IsStreamConnected()) return;
    }
    if (package.sections < 2) return;
    ReadConfirmations(package.confirmations, package.confirmationCount);
    if (package.sections < 3) return;
    ReadRequests(package.requests, package.requestCount);
    if (package.sections < 4) return;
    m_link.lastReceiveTick = platform::GetTickCount();
    if (package.segmentLength == 0 || !package.segment) return;  // keep-alive, or cut short
    if (!StoreSegment(package.position, package.segment, package.segmentLength, window)) return;
    AdvanceInOrder();
    if (m_unacked >= kAckBatch && m_host.IsStreamConnected() && m_host.AcknowledgementRoom() > 0)
        SendAcknowledgementPackage();
}

void CReliableUdpStream::SendAcknowledgementPackage() {
    m_inFlight.push_back({g_keepAliveNumber++, 0, platform::GetTickCount(), 0});
    m_host.SendStreamPackage(*this, m_inFlight.size() - 1, nullptr);
    if (!m_inFlight.empty() && m_inFlight.back().length == 0) m_inFlight.pop_back();
}

bool CReliableUdpStream::HasAcknowledgementsDue() {
    if (m_unacked > 0 && m_host.AcknowledgementRoom() > 0) return true;
    if (m_unconfirmed == m_unacked) return false;
    const uint32_t now = platform::GetTickCount();
    return std::any_of(m_received.begin(), m_received.end(), [now](const ReceivedPackage& p) {
        return p.acked && !p.confirmed && now - p.ackTick >= kReAckMs;
    });
}

void CReliableUdpStream::FlushAcknowledgements() {
    while (HasAcknowledgementsDue()) {
        m_listed.clear();
        SendAcknowledgementPackage();
        // Nothing could go: the host is not sending now, or the link ended.
        if (m_listed.empty() || !m_host.IsStreamConnected()) return;
    }
}

void CReliableUdpStream::ConsumeReceived(uint32_t n) {
    n = std::min(n, m_inOrderCount);
    n = uint32_t(std::min<size_t>(n, m_link.receiveBuffer.size()));
    m_link.receiveBuffer.erase(m_link.receiveBuffer.begin(), m_link.receiveBuffer.begin() + n);
    m_inOrderCount -= n;
    m_reportedCount -= std::min(n, m_reportedCount);
    m_receiveBase += n;
}

// --- Timers ---

uint32_t CReliableUdpStream::GetRto() const {
    if (m_rttSamples.empty()) return 3000;
    uint64_t sum = 0;
    for (uint16_t s : m_rttSamples) sum += s;
    const uint64_t rto = 2000 * sum / m_rttSamples.size();
    return uint32_t(std::clamp<uint64_t>(rto, 3000, 16000));
}

void CReliableUdpStream::SetResendTimeout(InFlightPackage& package, uint32_t timeoutMs) {
    // A shorter wait is taken only for a segment sent at least one RTO ago.
    if (timeoutMs < package.resendTimeout && platform::GetTickCount() - package.sendTick < GetRto())
        return;
    package.resendTimeout = timeoutMs;
}

void CReliableUdpStream::OnDatagramSent(uint64_t position, uint16_t length) {
    if (length == 0) return;
    const size_t at = FindInFlight(position);
    if (at < m_inFlight.size() && m_inFlight[at].length == length)
        m_inFlight[at].sendTick = platform::GetTickCount();
}

bool CReliableUdpStream::HasUnconfirmed() const {
    return m_unconfirmed > 0;
}

void CReliableUdpStream::OnTimer() {
    const uint32_t now = platform::GetTickCount();
    for (size_t i = 0; i < m_inFlight.size();) {
        InFlightPackage& p = m_inFlight[i];
        if (p.length == 0) {
            m_inFlight.erase(m_inFlight.begin() + ptrdiff_t(i));
            continue;
        }
        if (now - p.sendTick >= p.resendTimeout) {
            const uint64_t offset = p.position - m_sendBase;
            // The buffer is gone once the link has ended; nothing is left to send then.
            if (p.position >= m_sendBase && offset + p.length <= m_link.sendBuffer.size()) {
                m_host.SendStreamPackage(*this, i, m_link.sendBuffer.data() + offset);
                SetResendTimeout(m_inFlight[i], kResendBackoffMs);
            }
        }
        ++i;
    }

    const uint32_t idle = now - m_link.lastSendTick;
    const bool wanted = idle > kKeepAliveIdleMs || (idle > kAckKeepAliveIdleMs && HasUnconfirmed());
    if (!wanted) return;
    SendAcknowledgementPackage();
}

bool CReliableUdpStream::IsConsistent() const {
    if (m_received.size() > kMaxReceivedPackages || m_acksToConfirm.size() > kMaxAcksToConfirm ||
        m_acksToConfirm.size() != m_acksQueued.size() || m_rttSamples.size() > kMaxRttSamples)
        return false;
    size_t unacked = 0, unconfirmed = 0;
    for (size_t i = 0; i < m_received.size(); ++i) {
        unacked += !m_received[i].acked;
        unconfirmed += !m_received[i].confirmed;
        if (m_received[i].length == 0) return false;
        if (i > 0 && EndOf(m_received[i - 1]) > m_received[i].position) return false;
    }
    if (unacked != m_unacked || unconfirmed != m_unconfirmed) return false;
    for (size_t i = 0; i < m_inFlight.size(); ++i) {
        if (m_inFlight[i].length == 0) return false;
        if (i > 0 && EndOf(m_inFlight[i - 1]) > m_inFlight[i].position) return false;
        if (m_inFlight[i].position < m_sendBase || EndOf(m_inFlight[i]) > m_sendBase + m_sentCount)
            return false;
    }
    return m_reportedCount <= m_inOrderCount && m_inOrderCount <= m_link.receiveBuffer.size() &&
           m_sentCount <= m_link.sendBuffer.size();
}
