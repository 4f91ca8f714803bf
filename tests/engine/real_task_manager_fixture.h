#pragma once
// A real task manager with real storage in a fresh profile folder: the
// settings, the main loop and the storage workers a task needs, installed
// for the test and taken down in reverse order, and the engine's backend
// handed to the manager.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/engine_log.h"
#include "core/settings.h"
#include "engine/engine_notify.h"
#include "engine/engine_task_backend.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "platform/event_loop.h"
#include "storage/bit_field.h"
#include "storage/storage_workers.h"
#include "storage/torrent_storage.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace enginetest {

class CRealTaskManagerTest : public ::testing::Test {
protected:
    explicit CRealTaskManagerTest(const char* home) : m_home(home) {
        m_env.Set("HALVERN_HOME", m_home.Path().c_str());
        EngineLog().Open();
        m_settings = std::make_unique<CSettings>();
        g_settings = m_settings.get();
        platform::SetMainLoop(&m_loop);
        m_loop.SetNoticeSink<EngineNotice>(HandleEngineNotify);
        EXPECT_TRUE(StartStorageWorkers());
        MakeManager();
    }
    ~CRealTaskManagerTest() override {
        m_manager.reset();
        g_taskManager = nullptr;
        StopStorageWorkers();
        platform::SetMainLoop(nullptr);
        g_settings = nullptr;
        EngineLog().Close();
    }
    static CPieceStore& StoreOf(CTask* task) {
        return dynamic_cast<CTorrentStorage&>(task->GetStorage()).GetStore();
    }
    // Hands every block the picker asks for from `data` (at most `requests`),
    // as a seed of all of it would, then lets the writes and hashes come back
    // and the task tick count them.
    static void FeedEveryBlock(CTask* task, const std::string& data, int requests) {
        CPieceStore& store = StoreOf(task);
        CBitField seed(store.GetPieceCount());
        for (int32_t piece = 0; piece < seed.GetCount(); ++piece) seed.Set(piece);
        store.GetPicker().AddPeerBitField(seed);
        BlockRequest r;
        for (int round = 0; round < requests && store.GetPicker().PickRequest(seed, -1, r);
             ++round) {
            const auto* block = reinterpret_cast<const uint8_t*>(data.data()) +
                                store.GetSlotOffset(r.piece) + r.begin;
            store.WriteBlock(block, r.piece, r.begin, r.length, -1);
        }
        for (int round = 0; round < 3; ++round) {
            store.WaitWriteJobs(-1);
            store.WaitHashJobs(-1);
            task->Tick();
        }
        store.GetPicker().RemovePeerBitField(seed);
    }

    // A new manager, as at the next start.
    void MakeManager() {
        m_manager.reset();
        m_manager = std::make_unique<CTaskManager>(TaskServices{.backend = &m_backend});
        g_taskManager = m_manager.get();
    }

    testsupport::CTempDir m_home;
    testsupport::CEnvGuard m_env;
    std::unique_ptr<CSettings> m_settings;
    platform::CEventLoop m_loop;
    CEngineTaskBackend m_backend;
    std::unique_ptr<CTaskManager> m_manager;
};

}  // namespace enginetest
