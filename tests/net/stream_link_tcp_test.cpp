// Reading over TCP on loopback: the bytes a fast sender writes arrive once
// and in order, however much the reader leaves unconsumed each time (as a
// peer link leaves an unfinished message), and the receive buffer never
// holds more than one read beyond what was left. A link's unsent data is
// kept through a span only while its remote reads nothing. A young link's
// refill rate counts from its first bulk data.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>

#include "net/connection_manager.h"
#include "net/stream_link.h"
#include "net_test_util.h"
#include "platform/clock.h"
#include "tests/support/test_settings.h"

namespace {

struct Services : INetEngineServices {
    CStreamLink* NewPeerLink() override { return nullptr; }
    bool HasTasks() override { return true; }
    int GetUploadSlotsKept() override { return 4; }
};

// Takes everything but the last `keep` bytes each time data arrives.
class CReader : public CStreamLink {
public:
    explicit CReader(size_t keep) : m_keep(keep) {}
    void OnReceived(uint32_t) override {
        const size_t size = GetReceivedSize();
        most = std::max(most, size);
        if (size <= m_keep) return;
        const size_t take = size - m_keep;
        data.append(GetReceivedData(), take);
        ConsumeReceived(uint32_t(take));
    }
    bool IsBusy() override { return false; }

    const size_t m_keep;
    std::string data;
    size_t most = 0;
};

// Accepts one connection and writes the payload to it as fast as the
// socket takes it.
class CSource : public CLayeredSocket {
public:
    explicit CSource(const std::string& payload) : m_conn(payload) {}
    void OnAccept(int) override {
        Accept(m_conn);
        m_conn.AsyncSelect(platform::kSocketWrite | platform::kSocketClose);
    }
    size_t Sent() const { return m_conn.offset; }

private:
    class CConn : public CLayeredSocket {
    public:
        explicit CConn(const std::string& payload) : m_payload(payload) {}
        void OnSend(int) override {
            while (offset < m_payload.size()) {
                const size_t n = std::min<size_t>(m_payload.size() - offset, 1 << 20);
                const int sent = Send(m_payload.data() + offset, int(n));
                if (sent <= 0) return;
                offset += size_t(sent);
            }
        }
        const std::string& m_payload;
        size_t offset = 0;
    } m_conn;
};

// Always has more to send, a lot at a time, so that a remote that does not
// read fills the socket soon.
class CBulkLink : public CStreamLink {
public:
    void OnConnected() override {
        MarkPending();
        ScheduleWrite();
    }
    bool PumpBulkData() override {
        static const std::string kBulk(1 << 20, 'x');
        QueueBytes(kBulk.data(), kBulk.size());
        return true;
    }
    bool IsBusy() override { return true; }
};

// Has `blocks` blocks of 16 KiB to send once started, one per call.
class CLateBulkLink : public CStreamLink {
public:
    explicit CLateBulkLink(int blocks) : m_blocks(blocks) {}
    void Start() {
        m_started = true;
        MarkPending();
    }
    bool PumpBulkData() override {
        static const std::string kBlock(16384, 'b');
        if (!m_started || given == m_blocks) return false;
        QueueBytes(kBlock.data(), kBlock.size());
        ++given;
        return true;
    }
    bool IsBusy() override { return m_started && given < m_blocks; }
    int given = 0;

private:
    const int m_blocks;
    bool m_started = false;
};

// Accepts one connection and reads from it only when told to.
class CSink : public CLayeredSocket {
public:
    void OnAccept(int) override {
        Accept(m_conn);
        m_conn.AsyncSelect(platform::kSocketRead | platform::kSocketClose);
    }
    bool reading = false;
    size_t Read() const { return m_conn.bytes; }

private:
    class CConn : public CLayeredSocket {
    public:
        explicit CConn(CSink& sink) : m_sink(sink) {}
        void OnReceive(int) override {
            if (!m_sink.reading) return;  // no further notice until a receive
            char buf[65536];
            for (int n; (n = Receive(buf, sizeof buf)) > 0;) bytes += size_t(n);
        }
        CSink& m_sink;
        size_t bytes = 0;
    } m_conn{*this};
};

std::string Pattern(size_t size) {
    std::string out(size, '\0');
    uint32_t x = 12345;
    for (char& c : out) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 24);
    }
    return out;
}

}  // namespace

TEST(StreamLinkTcp, ABurstArrivesIntactAndTheBufferHoldsAtMostOneReadBeyondWhatWasLeft) {
    const std::string payload = Pattern(6 << 20);
    for (size_t keep : {size_t(0), size_t(13), size_t(16397)}) {
        testsupport::CTestSettings settings;
        LoopEnv env;
        Services services;
        CConnectionManager cm{&services};
        CSource source(payload);
        ASSERT_TRUE(source.Create(0, SOCK_STREAM, platform::kSocketAccept, "127.0.0.1") &&
                    source.Listen());
        CReader reader(keep);
        reader.ConnectNow("127.0.0.1", LocalPort(source));
        ASSERT_TRUE(env.RunUntil([&] { return reader.m_connected; })) << keep;
        ASSERT_TRUE(env.RunUntil(
            [&] { return reader.data.size() + reader.GetReceivedSize() >= payload.size(); }, 20000))
            << keep << ": " << reader.data.size() << " of " << payload.size() << ", "
            << source.Sent() << " sent";
        const std::string got =
            reader.data + std::string(reader.GetReceivedData(), reader.GetReceivedSize());
        EXPECT_TRUE(got == payload) << keep;
        EXPECT_LE(reader.most, keep + CStreamLink::kMaxReadSize) << keep;
        reader.Disconnect(0);
    }
}

TEST(StreamLinkTcp, UnsentDataIsKeptThroughASpanOnlyByARemoteThatDoesNotRead) {
    for (bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "reading" : "not reading");
        testsupport::CTestSettings settings;
        LoopEnv env;
        Services services;
        CConnectionManager cm{&services};
        CSink sink;
        sink.reading = reading;
        ASSERT_TRUE(sink.Create(0, SOCK_STREAM, platform::kSocketAccept, "127.0.0.1") &&
                    sink.Listen());
        CBulkLink link;
        link.SetUploadRank(0);
        link.ConnectNow("127.0.0.1", LocalPort(sink));
        ASSERT_TRUE(env.RunUntil([&] { return link.m_connected; }));
        if (reading) {
            ASSERT_TRUE(env.RunUntil([&] { return sink.Read() > 0; }, 20000));
        } else {
            // The socket is full: what is left stays in the link's buffer.
            ASSERT_TRUE(env.RunUntil([&] { return link.IsBlocked(); }, 20000));
        }
        EXPECT_FALSE(link.TakeKeptUnsentData());  // the first span begins here
        const size_t read = sink.Read();
        // A reader takes more (the buffer empties on the way); a remote
        // that does not read gives the link nothing to wait for.
        if (reading) {
            ASSERT_TRUE(env.RunUntil([&] { return sink.Read() > read + (1 << 20); }, 20000));
        }
        EXPECT_EQ(link.TakeKeptUnsentData(), !reading);
        link.Disconnect(0);
    }
}

TEST(StreamLinkTcp, AYoungLinksRefillRateCountsFromItsFirstBulkData) {
    // A leech waits up to ten seconds for the choking pass; the link's rate
    // must not count that wait, or it gets one block per scheduler pass
    // while its remote's request window opens.
    testsupport::CTestSettings settings;
    platform::CFakeClock clock(100000);
    platform::SetClock(&clock);
    {
        LoopEnv env;
        Services services;
        CConnectionManager cm{&services};
        CSink sink;
        sink.reading = true;
        ASSERT_TRUE(sink.Create(0, SOCK_STREAM, platform::kSocketAccept, "127.0.0.1") &&
                    sink.Listen());
        CLateBulkLink link(40);
        link.SetUploadRank(0);
        link.ConnectNow("127.0.0.1", LocalPort(sink));
        ASSERT_TRUE(env.RunUntil([&] { return link.m_connected; }));
        clock.Advance(10000);
        link.Start();
        // Below 40 KB/s a pass sends one block: two passes, 32 KiB in the
        // first second of sending.
        for (int pass = 1; pass <= 2; ++pass) {
            link.PumpSend(true);
            EXPECT_EQ(link.given, pass);
        }
        EXPECT_EQ(link.GetRefillRate(), 2 * 16384);
        // The third block takes it past that, and the same pass sends all
        // that is asked for.
        link.PumpSend(true);
        EXPECT_EQ(link.given, 40);
        EXPECT_GE(link.GetRefillRate(), 40 * 16384);
        link.Disconnect(0);
    }
    platform::SetClock(nullptr);
}
