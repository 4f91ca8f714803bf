#pragma once
// One of our peers on loopback, as the engine would run it until the task
// engine exists: the event loop, default settings, the connection manager
// with its listen socket, a memory storage and the test peer manager. A
// timer drives the connection manager like the engine tick and stands in for
// the choking pass: every connected peer is unchoked and ranked first (unless
// that is switched off), and its request pipeline sized from its rate. Only
// one node fits in a process (the connection manager and the main loop are
// singletons).
#include <atomic>
#include <memory>
#include <string>

#include "core/settings.h"
#include "net/connection_manager.h"
#include "net/net_config.h"
#include "peer/peer.h"
#include "peer/peer_link.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "tests/support/choke_state.h"
#include "tests/support/hang_guard.h"
#include "tests/support/memory_peer_storage.h"
#include "tests/support/test_peer_manager.h"

namespace peertest {

class CPeerNode : public INetEngineServices {
public:
    CPeerNode(const std::string& content, int32_t pieceLength, bool have, const PeerId& infoHash,
              const PeerId& ownId)
        : storage(content, pieceLength, have), manager(&storage, infoHash), engine(ownId) {
        platform::SetMainLoop(&loop);
        g_settings = &settings;
        cm = std::make_unique<CConnectionManager>(this);
        engine.AddTask(&manager);
        storage.requestCheck = [this] {
            if (m_checkPosted) return;
            m_checkPosted = true;
            loop.Post([this] {
                m_checkPosted = false;
                storage.RunVerifications();
            });
        };
        storage.onVerified = [this](int32_t piece, bool good) {
            if (good)
                manager.OnPieceComplete(piece, true);
            else
                manager.OnPieceHashFailed(piece);
        };
        m_timer = loop.StartTimer(20, [this] { Tick(); });
    }
    ~CPeerNode() override {
        loop.StopTimer(m_timer);
        // Peers go first (their links stay with the connection manager).
        for (CPeer* p : std::vector<CPeer*>(manager.connecting)) p->Disconnect();
        for (CPeer* p : std::vector<CPeer*>(manager.connected)) p->Disconnect();
        cm.reset();
        g_settings = nullptr;
        platform::SetMainLoop(nullptr);
    }

    bool Listen(unsigned port) {
        StoreSettingInt<Setting::ListenPort>(int(port));
        return cm->StartListening();
    }
    CPeer* ConnectTo(const std::string& ip, unsigned port) {
        return manager.ConnectTo(MakePeerAddress("", ip, uint16_t(port)));
    }
    ::testing::AssertionResult RunUntil(const std::function<bool()>& done, int ms) {
        return testsupport::Awaited(loop.RunUntil(done, ms), ms);
    }

    // --- INetEngineServices ---
    CStreamLink* NewPeerLink() override { return new CPeerLink; }
    bool HasTasks() override { return true; }
    int GetUploadSlotsKept() override { return 4; }

    platform::CEventLoop loop;
    CSettings settings{nullptr};
    CMemoryPeerStorage storage;
    CTestPeerManager manager;
    CTestPeerEngine engine;
    std::unique_ptr<CConnectionManager> cm;
    // Off: peers stay choked and unranked, as a leech keeps a seed.
    bool unchokeEveryone = true;
    // Off: the connection manager's timed runs stop (socket events still
    // drive it), so what goes out without waiting for a run shows.
    std::atomic<bool> runScheduler{true};

private:
    void Tick() {
        if (runScheduler) cm->OnTimer();
        const uint32_t now = platform::GetTickCount();
        const bool resize = now - m_lastResize >= 1000;
        if (resize) m_lastResize = now;
        for (CPeer* p : std::vector<CPeer*>(manager.connected)) {
            if (!manager.Owns(p) || !p->GetLink()) continue;
            if (unchokeEveryone) {
                p->GetLink()->SetUploadRank(0);
                if (p->IsAmChoking()) testsupport::SetChoking(*p, false);
            }
            if (resize) {
                p->Transfer().UpdatePipelineSize();
                p->Transfer().FillRequests();
            }
        }
    }

    platform::TimerId m_timer = 0;
    uint32_t m_lastResize = 0;
    bool m_checkPosted = false;
};

}  // namespace peertest
