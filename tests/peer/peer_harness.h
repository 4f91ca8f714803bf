#pragma once
// A peer link with no socket behind it, fed bytes by the test: what the link
// writes stays in its send buffer (the link counts as blocked, so nothing is
// flushed). With a fake clock, default settings, a memory storage, a test
// peer manager and engine.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/encoding.h"
#include "core/settings.h"
#include "peer/peer.h"
#include "peer/peer_link.h"
#include "peer/peer_message.h"
#include "platform/clock.h"
#include "tests/support/choke_state.h"
#include "tests/support/memory_peer_storage.h"
#include "tests/support/test_peer_manager.h"

namespace peertest {

inline std::string Be32(uint32_t v) {
    return UInt32ToBEString(v);
}

// One framed message: id, then the 32-bit fields, then raw bytes.
inline std::string Msg(uint8_t id, std::initializer_list<uint32_t> fields = {},
                       const std::string& tail = {}) {
    std::string body(1, char(id));
    for (uint32_t f : fields) body += Be32(f);
    body += tail;
    return Be32(uint32_t(body.size())) + body;
}

inline std::string Handshake(const PeerId& infoHash, const PeerId& peerId,
                             const ReservedBytes& reserved = kReservedPlain) {
    std::string s(kProtocolHeader.begin(), kProtocolHeader.end());
    s.append(reserved.begin(), reserved.end());
    s.append(infoHash.begin(), infoHash.end());
    s.append(peerId.begin(), peerId.end());
    return s;
}

// Deterministic content of n bytes.
inline std::string Content(size_t n, uint32_t seed = 1) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    return s;
}

// Content(n) and its piece hashes, made once per geometry and kept for the
// process: a fuzz target builds a harness for every input.
struct SharedContent {
    std::string bytes;
    std::vector<std::string> hashes;
};
inline const SharedContent& ContentFor(int32_t pieces, int32_t pieceLength) {
    static std::map<std::pair<int32_t, int32_t>, SharedContent> made;
    auto [it, fresh] = made.try_emplace({pieces, pieceLength});
    if (fresh) {
        it->second.bytes = Content(size_t(pieces) * size_t(pieceLength));
        it->second.hashes = CMemoryPeerStorage::PieceHashes(it->second.bytes, pieceLength);
    }
    return it->second;
}

// A connected link with no socket, kept in `owned`; what it writes stays in
// its send buffer.
inline CPeerLink* NewSocketlessLink(std::vector<CPeerLink*>& owned, bool incoming) {
    auto* l = new CPeerLink;
    owned.push_back(l);
    l->m_incoming = incoming;
    l->m_connected = true;
    l->SetBlocked(true);
    return l;
}

class CPeerHarness {
public:
    static constexpr int32_t kPieceLength = 32768;  // two blocks

    // `pieces` pieces of `pieceLength` bytes; with `have` we have them all.
    explicit CPeerHarness(int32_t pieces = 8, bool have = false, int32_t pieceLength = kPieceLength)
        : content(ContentFor(pieces, pieceLength).bytes),
          storage(content, ContentFor(pieces, pieceLength).hashes, pieceLength, have),
          manager(&storage, MakeId(0xAA)),
          engine(MakeId(0x11)) {
        platform::SetClock(&clock);
        g_settings = &settings;
        engine.AddTask(&manager);
        storage.onVerified = [this](int32_t piece, bool good) {
            if (good)
                manager.OnPieceComplete(piece, true);
            else
                manager.OnPieceHashFailed(piece);
        };
    }
    ~CPeerHarness() {
        for (CPeerLink* l : links) delete l;
        links.clear();
        g_settings = nullptr;
        platform::SetClock(nullptr);
    }

    // A connected link with no socket; outgoing ones get a peer first.
    CPeerLink* NewLink(bool incoming) { return NewSocketlessLink(links, incoming); }
    CPeerLink* Incoming() {
        CPeerLink* l = NewLink(true);
        l->OnConnected();
        return l;
    }
    // An outgoing link attached to a new peer for `address`, connected.
    CPeerLink* Outgoing(const PeerAddress& address, CPeer** peerOut = nullptr) {
        CPeerLink* l = NewLink(false);
        CPeer* p = manager.NewPeer(address);
        p->AttachLink(l);
        l->m_incoming = false;
        if (peerOut) *peerOut = p;
        l->OnConnected();
        return l;
    }
    static void Feed(CPeerLink* l, const std::string& bytes) {
        l->AppendReceived(bytes.data(), bytes.size());
        l->OnReceived(uint32_t(bytes.size()));
    }
    static std::string TakeSent(CPeerLink* l) { return l->TakeQueued(); }
    static bool IsOpen(CPeerLink* l) { return l->m_connected; }

    // An incoming link whose handshake passed; the remote's id is `remoteId`.
    // What our side wrote so far is taken away.
    CPeer* Connected(CPeerLink** linkOut = nullptr, uint8_t remoteId = 0x22) {
        CPeerLink* l = Incoming();
        Feed(l, Handshake(manager.GetInfoHash(), MakeId(remoteId)));
        if (linkOut) *linkOut = l;
        TakeSent(l);
        return l->GetPeer();
    }

    // What the choking pass and the send scheduler would do next, then the
    // link ends; true when the task's counters are back where they started.
    bool ServeThenEndCleanly(CPeerLink* link) {
        if (CPeer* p = link->GetPeer()) {
            testsupport::SetChoking(*p, false);
            for (int i = 0; i < 4 && p->PumpUpload(); ++i) {
            }
            storage.RunVerifications();
            if (link->GetPeer()) link->GetPeer()->OnMinuteTick();
        }
        link->Disconnect(0);
        const PeerManagerStats& s = manager.stats;
        bool clean = link->GetPeer() == nullptr && s.seedCount == 0 && s.unchokedCount == 0 &&
                     s.unchokingUsCount == 0;
        for (int32_t a : storage.availability) clean = clean && a == 0;
        return clean;
    }

    platform::CFakeClock clock;
    CSettings settings{nullptr};
    const std::string& content;
    CMemoryPeerStorage storage;
    CTestPeerManager manager;
    CTestPeerEngine engine;
    std::vector<CPeerLink*> links;
};

// The messages in a byte string of framed messages (keep-alives as id -1).
struct Parsed {
    int id;
    std::vector<uint32_t> fields;
    std::string tail;
};
inline std::vector<Parsed> ParseAll(const std::string& bytes) {
    std::vector<Parsed> out;
    size_t at = 0;
    while (at + 4 <= bytes.size()) {
        const uint32_t n = ReadUInt32BE(bytes.data() + at);
        if (at + 4 + n > bytes.size()) break;
        Parsed p{-1, {}, {}};
        if (n > 0) {
            p.id = uint8_t(bytes[at + 4]);
            size_t fixed = 0;
            if (p.id == kMsgHave) fixed = 1;
            if (p.id == kMsgRequest || p.id == kMsgCancel) fixed = 3;
            if (p.id == kMsgPiece) fixed = 2;
            for (size_t i = 0; i < fixed && 5 + 4 * i + 4 <= 4 + n; ++i)
                p.fields.push_back(ReadUInt32BE(bytes.data() + at + 5 + 4 * i));
            p.tail = bytes.substr(at + 5 + 4 * p.fields.size(), n - 1 - 4 * p.fields.size());
        }
        out.push_back(p);
        at += 4 + n;
    }
    return out;
}
inline std::vector<int> Ids(const std::string& bytes) {
    std::vector<int> ids;
    for (const auto& p : ParseAll(bytes)) ids.push_back(p.id);
    return ids;
}

}  // namespace peertest
