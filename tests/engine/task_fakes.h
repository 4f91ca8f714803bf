#pragma once
// Fakes of what a task works with (its storage, its peer manager, the
// backend that makes them) and an environment for one test: a profile folder,
// a settings store, a fake clock, a task manager and the fake backend.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/bencode_map.h"
#include "core/crypto_helpers.h"
#include "core/engine_log.h"
#include "core/password_protector.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/add_flow.h"
#include "engine/task.h"
#include "engine/task_manager.h"
#include "platform/clock.h"
#include "storage/torrent_storage.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace enginetest {

class CFakeStorage : public ITaskStorage {
public:
    explicit CFakeStorage(CTask& task) : m_task(&task) {}
    // Without a task: a failed metainfo pass tells nobody.
    CFakeStorage() = default;

    // What the metainfo passes found; files listed by name below.
    bool InitFromMetainfo(const CBencodeMap& metainfo, bool rebuild) override {
        calls.push_back(rebuild ? "init-full" : "init-storage");
        metainfos.push_back(&metainfo);
        if (failInit != MetainfoError::kNone) {
            if (m_task) m_task->SetTaskError(failInit);
            return false;
        }
        std::string name;
        if (!metainfo.GetText("info-name", name, 0)) {
            if (m_task) m_task->SetTaskError(MetainfoError::kBadContents);
            return false;
        }
        int64_t length = 0;
        if (rebuild) {
            baseName = name;
            singleFile = metainfo.GetInt64("info-length", length);
            if (singleFile) total = length;
            filesKnown = true;
        } else if (!filesKnown && !geometryKnown) {
            // As the piece store: without a file list there is no length to
            // check the pieces against.
            if (m_task) m_task->SetTaskError(MetainfoError::kBadContents);
            return false;
        }
        geometryKnown = true;
        return true;
    }
    void ReloadNames(const CBencodeMap& metainfo, uint32_t codePage) override {
        calls.push_back("reload-names");
        metainfo.GetText("info-name", baseName, codePage);
    }
    std::string GetBaseName() const override { return baseName; }
    bool IsSingleFile() override { return singleFile; }
    bool IsGeometryKnown() override { return geometryKnown; }
    // As the torrent storage: the download list's sizes until the geometry
    // is known.
    void SetCachedSizes(int64_t left, int64_t total, int64_t selected) override {
        cachedLeft = left;
        cachedTotal = total;
        cachedSelected = selected;
    }
    int64_t GetTotalLength() override { return geometryKnown ? total : cachedTotal; }
    int64_t GetLeftBytes() override { return geometryKnown ? left : cachedLeft; }
    int64_t GetSelectedBytes() override { return geometryKnown ? selected : cachedSelected; }
    int32_t GetPieceLength() override { return pieceLength; }
    int32_t GetPieceCount() const override { return pieceCount; }
    int32_t GetMissingPieceCount() override { return 0; }
    int32_t GetProgress() const override {
        return geometryKnown ? progress : ProgressOfSizes(cachedSelected, cachedLeft);
    }
    int32_t GetAvailability() override { return availability; }
    FileFault GetFileFault() override { return fileFault; }
    bool IsGrouped() override { return grouped; }
    std::string GetPieceHashes() const override { return hashes; }
    void SetSaveLocation(const std::string& path) override { saveLocation = path; }
    bool Open() override {
        calls.push_back("open");
        if (failOpen) return false;
        ++openCount;
        return true;
    }
    void Close() override {
        calls.push_back("close");
        openCount = 0;
    }
    bool IsOpen() override { return openCount > 0; }
    void FlushFiles() override { calls.push_back("flush"); }
    bool AnyFileExists() override { return anyExists; }
    bool AnyFileMissing() override { return anyMissing; }
    bool AnyFileChanged() override { return anyChanged; }
    void SetFilePriority(int32_t first, int32_t last, int32_t priority) override {
        for (int32_t i = first; i <= last && size_t(i) < files.size(); ++i) {
            files[size_t(i)].priority = priority;
        }
    }
    std::vector<TaskFileInfo> GetFiles() override { return files; }
    void MarkAllPiecesHave(bool verified) override {
        calls.push_back(verified ? "have-verified" : "have-unchecked");
        progress = 1000;
        left = 0;
    }
    bool MarkHavePiecesUnchecked() override {
        calls.push_back("unchecked");
        return anyHad;
    }
    void Tick() override { calls.push_back("tick"); }
    bool StartHashCheck() override {
        calls.push_back("check");
        checking = !failCheck;
        return !failCheck;
    }
    bool IsChecking() const override { return checking; }
    bool WasHashCheckAborted() const override { return checkAborted; }
    void StopHashCheck() override {
        calls.push_back("stop-check");
        checking = false;
    }
    int64_t GetReplayedBytes() override { return replayedBytes; }
    bool LoadResumeData(const CXmlDocument& document, const std::string&,
                        const CBencodeMap* metainfo) override {
        calls.push_back("resume");
        metainfos.push_back(metainfo);
        XmlNode node;
        if (!document.SelectSingleNode("//Varnowen[0]/FileList", node)) return !needResume;
        int64_t value = 0;
        XmlGetAttributeInt64(node, "Left", value);
        left = value;
        XmlGetAttributeInt64(node, "Total", value);
        total = value;
        selected = total;
        XmlGetAttributeInt64(node, "Progress", value);
        progress = int32_t(value);
        geometryKnown = true;
        filesKnown = true;
        return !refuseResume;
    }
    bool SaveResumeData(CXmlDocument& document, XmlNode root) override {
        XmlNode node;
        document.AppendTextElement(node, root, "FileList", "");
        XmlSetAttributeInt64(node, "Left", left);
        XmlSetAttributeInt64(node, "Total", total);
        XmlSetAttributeInt64(node, "Progress", progress);
        document.AppendTextElement(node, root, "BitFieldStatus", "");
        return true;
    }
    bool WriteStatusFile(const CXmlDocument& document, const std::string& path) override {
        return document.SaveFormatted(path, true);
    }

    // Made complete (or not) with everything selected.
    void SetComplete(bool complete) {
        geometryKnown = true;
        filesKnown = true;
        selected = total;
        left = complete ? 0 : total;
        progress = complete ? 1000 : 0;
    }

    bool geometryKnown = false;
    bool filesKnown = false;  // a full metainfo pass or resume data built the file list
    int64_t total = 1000;
    int64_t left = 1000;
    int64_t selected = 1000;
    int64_t cachedLeft = 0, cachedTotal = 0, cachedSelected = 0;
    int32_t pieceLength = 256;
    int32_t pieceCount = 4;
    int32_t progress = 0;
    bool anyHad = true;  // pieces said had when the files changed
    int32_t availability = 0;
    FileFault fileFault;
    bool grouped = false;
    std::string hashes;
    bool singleFile = true;
    std::string baseName;
    std::string saveLocation;
    int32_t openCount = 0;
    bool checking = false;
    bool checkAborted = false;
    bool anyExists = false, anyMissing = false, anyChanged = false;
    MetainfoError failInit = MetainfoError::kNone;
    bool failOpen = false, failCheck = false;
    bool needResume = false, refuseResume = false;
    // Bytes the load takes from the verified-piece record.
    int64_t replayedBytes = 0;
    std::vector<TaskFileInfo> files;
    std::vector<std::string> calls;
    // The torrent each metainfo pass and each resume read was given.
    std::vector<const CBencodeMap*> metainfos;

private:
    CTask* m_task = nullptr;
};

class CFakePeers : public ITaskPeers {
public:
    int32_t GetConnectedCount() override { return connected; }
    int32_t GetConnectingCount() override { return 0; }
    int32_t GetKnownAddressCount() override { return int32_t(urls.size()); }
    int32_t GetSeedCount() override { return seeds; }
    int32_t GetConnectedSeedCount() override { return seeds; }
    int32_t GetSnubbedCount() override { return 0; }
    int32_t GetIncomingCount() override { return 0; }
    int32_t GetDownloadSlots() override { return 0; }
    int32_t GetUploadSlots() override { return 0; }
    int32_t GetDownloadRate() override { return downloadRate; }
    int32_t GetUploadRate() override { return uploadRate; }
    int32_t GetLongDownloadRate() override { return downloadRate; }
    int64_t GetDownloadedTotal() override { return downloaded; }
    int64_t GetUploadedTotal() override { return uploaded; }
    void SetTransferSuspended(bool s) override { suspended = s; }
    void ResumeRequests() override { suspended = false; }
    void CancelUnwantedRequests() override {}
    void OnPieceHashFailed(int32_t piece) override { failedPieces.push_back(piece); }
    void OnPieceComplete(int32_t piece, bool) override { completePieces.push_back(piece); }
    void AddPeerUrls(const std::vector<std::string>& more, bool) override {
        urls.insert(urls.end(), more.begin(), more.end());
    }
    void AddAddresses(const std::vector<PeerAddress>& addresses, bool) override {
        for (const PeerAddress& a : addresses) urls.push_back(a.FormatUrl());
    }
    void CollectPeerUrls(std::vector<std::string>& out) override { out = urls; }
    void SavePeerList(CXmlDocument& document, XmlNode node) override {
        for (const std::string& url : urls) {
            XmlNode peer;
            document.AppendTextElement(peer, node, "Peer", url);
        }
    }
    void LoadPeerList(const CXmlDocument& document) override {
        XmlNodeList peers;
        document.SelectNodes("//Varnowen[0]/PeerList[0]/Peer", peers);
        for (XmlNode p : peers) {
            std::string url;
            if (XmlGetText(p, url)) urls.push_back(url);
        }
    }
    void AnnounceChatLogout() override {
        if (chatCalls) chatCalls->push_back("logout");
    }
    bool SaveChatLog() override {
        if (chatCalls) chatCalls->push_back("save log");
        return true;
    }
    int32_t GetChatMemberCount() override { return chatMembers; }

    // The chat duties asked for, kept by the backend (the fake goes with the
    // task's stop).
    std::vector<std::string>* chatCalls = nullptr;
    int32_t chatMembers = 0;
    int32_t connected = 0;
    int32_t seeds = 0;
    int32_t downloadRate = 0;
    int32_t uploadRate = 0;
    int64_t downloaded = 0;
    int64_t uploaded = 0;
    bool suspended = false;
    std::vector<std::string> urls;
    std::vector<int32_t> failedPieces;
    std::vector<int32_t> completePieces;
};

class CFakeBackend : public ITaskBackend {
public:
    std::unique_ptr<ITaskStorage> CreateStorage(CTask& task) override {
        if (instead) return instead->CreateStorage(task);
        auto storage = std::make_unique<CFakeStorage>(task);
        storage->failInit = nextFailInit;
        storage->failOpen = nextFailOpen;
        storages[&task] = storage.get();
        return storage;
    }
    std::unique_ptr<ITaskPeers> CreatePeerManager(CTask& task) override {
        if (instead) return instead->CreatePeerManager(task);
        auto peers = std::make_unique<CFakePeers>();
        peers->connected = nextConnected;
        peers->chatCalls = &chatCalls;
        this->peers[&task] = peers.get();
        return peers;
    }
    // While set, the storage and peers of the tasks made come from it (real
    // files for a task that hashes them, as the maker).
    ITaskBackend* instead = nullptr;
    std::map<CTask*, CFakeStorage*> storages;
    std::map<CTask*, CFakePeers*> peers;
    std::vector<std::string> chatCalls;
    int32_t nextConnected = 1;
    MetainfoError nextFailInit =
        MetainfoError::kNone;   // the error the next storage's metainfo pass fails with
    bool nextFailOpen = false;  // the next storage cannot open its files
};

// Changes a task's stored record the one way the program does: a copy,
// handed back whole.
template <class Edit>
void EditRecord(CTask& task, Edit edit) {
    TaskRecord record = task.GetRecord();
    edit(record);
    task.ApplyRecord(record);
}

// Bencoded torrents for tests.
inline std::string InfoDict(const std::string& name, int64_t length, int64_t pieceLength = 256) {
    std::map<std::string, std::string> info;
    info["name"] = BencodeString(name);
    info["length"] = BencodeInt(length);
    info["piece length"] = BencodeInt(pieceLength);
    info["pieces"] =
        BencodeString(std::string(size_t((length + pieceLength - 1) / pieceLength) * 20, 'h'));
    return BencodeDict(info);
}

inline std::string TorrentBytes(const std::string& info,
                                std::map<std::string, std::string> top = {}) {
    top["info"] = info;
    if (!top.count("announce")) top["announce"] = BencodeString("http://127.0.0.1:1/announce");
    return BencodeDict(top);
}

// Whether a test's manager is published as the engine publishes its own, for
// what reaches tasks by id (engine/task_api.h, the add, the engine's
// notices). A test that only makes and runs tasks needs nothing published.
enum class TasksById { kNotReached, kPublished };

// The profile folder, settings, clock, task manager and backend of one test.
class CTaskEnvironment {
public:
    explicit CTaskEnvironment(TasksById byId = TasksById::kNotReached) {
        m_env.Set("HALVERN_HOME", m_home.Path().c_str());
        m_settings = std::make_unique<CSettings>(
            std::make_shared<CPasswordProtector>("/nonexistent", false));
        g_settings = m_settings.get();
        platform::SetClock(&clock);
        manager = std::make_unique<CTaskManager>(Services());
        if (byId == TasksById::kPublished) g_taskManager = manager.get();
        EngineLog().Open();
    }
    ~CTaskEnvironment() {
        manager.reset();
        g_taskManager = nullptr;
        platform::SetClock(nullptr);
        g_settings = nullptr;
        EngineLog().Close();
    }
    CTaskEnvironment(const CTaskEnvironment&) = delete;
    CTaskEnvironment& operator=(const CTaskEnvironment&) = delete;

    const std::string& Home() const { return m_home.Path(); }
    std::string operator/(const std::string& relative) const { return m_home / relative; }
    CSettings& Settings() { return *m_settings; }
    // For a further manager, as at the next start: its tasks take their
    // storage and peers from this environment's backend.
    TaskServices Services() { return TaskServices{.backend = &backend}; }

    // A registered task of a single-file torrent "name-<seed>" of 1000 bytes
    // whose .torrent lies in the test's folder (not copied).
    CTask* AddTask(char seed, bool complete = false) {
        const std::string name = std::string("name-") + seed;
        const std::string info = InfoDict(name, 1000);
        const std::string file = m_home / (name + ".torrent");
        EXPECT_TRUE(WriteStringToFile(file, TorrentBytes(info)));
        auto task = std::make_unique<CTask>(manager.get());
        task->SetInfoHash(Sha1Digest(info));
        task->SetTorrentFile(file, false);
        task->SetShowName(std::string("task ") + seed);
        task->SetSaveLocation(m_home / name);
        // No status file to look for (a task made in this run), and no full
        // metainfo pass to make.
        task->StartState().OnMetainfoApplied();
        CTask* raw = task.get();
        Storage(raw).SetComplete(complete);
        EXPECT_TRUE(manager->AddTask(task));
        return raw;
    }
    CFakeStorage& Storage(CTask* task) { return *backend.storages.at(task); }
    CFakePeers* Peers(CTask* task) {
        auto it = backend.peers.find(task);
        return it == backend.peers.end() || task->GetPeerManager() != it->second ? nullptr
                                                                                 : it->second;
    }

    platform::CFakeClock clock;
    CFakeBackend backend;
    std::unique_ptr<CTaskManager> manager;

private:
    testsupport::CTempDir m_home{"halvern-engine"};
    testsupport::CEnvGuard m_env;
    std::unique_ptr<CSettings> m_settings;
};

}  // namespace enginetest
