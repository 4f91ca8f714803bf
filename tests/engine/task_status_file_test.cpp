// The status file on its own, driven through a fake of what it asks of its
// task (the tests of the task's side are in task_status_test.cpp).
#include "engine/task_status_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <utility>

#include "core/encoding.h"
#include "core/engine_log.h"
#include "core/password_protector.h"
#include "core/paths.h"
#include "core/settings.h"
#include "platform/atomic_file.h"
#include "platform/clock.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Stands in for the saving task and for the next run's task alike. Its answers come from the
// public fields, which a test sets before a Write or Read, and what it is handed lands in other
// fields for checking afterwards.
class CFakeStatusOwner : public ITaskStatusOwner {
public:
    const TaskRecord& GetRecord() const override { return record; }
    std::string GetTorrentFilePath() const override { return torrentPath; }
    // The refusal comes last, so a refused call is still logged and may already have filled
    // resumeRead. Without a FileList element resumeRead stays as it was.
    bool LoadResumeData(const CXmlDocument& document, const CBencodeMap*) override {
        XmlNode node;
        calls.push_back("load resume");
        if (document.SelectSingleNode("//Varnowen[0]/FileList", node)) {
            XmlGetAttribute(node, "Left", resumeRead);
        }
        return !refuseResume;
    }
    // Writes the element that LoadResumeData looks for. Its query starts at Varnowen, so root has
    // to be that element for the value to be found again.
    void SaveResumeData(CXmlDocument& document, XmlNode root) override {
        calls.push_back("save resume");
        XmlNode node;
        document.AppendTextElement(node, root, "FileList", "");
        XmlSetAttribute(node, "Left", resumeWritten);
    }
    int64_t GetReplayedBytes() override { return replayed; }
    // With failWrite set the && stops before SaveFormatted, so a failed write leaves the disk
    // untouched. Otherwise a real file is written, which the tests read back.
    bool WriteStatusFile(const CXmlDocument& document, const std::string& path) override {
        return !failWrite && document.SaveFormatted(path, true);
    }
    // Keeps the calls in order. An empty backupOf marks the URL that opens a tier.
    void AddTrackerUrl(const std::string& url, const std::string& backupOf) override {
        trackersRead.emplace_back(url, backupOf);
    }
    std::vector<std::vector<std::string>> GetTrackerTiers() const override { return tiers; }
    bool HasPeerManager() const override { return hasPeers; }
    void SavePeerList(CXmlDocument& document, XmlNode node) override {
        for (const std::string& url : livePeers) {
            XmlNode peer;
            document.AppendTextElement(peer, node, "Peer", url);
        }
    }

    TaskRecord record;
    std::string torrentPath;
    bool refuseResume = false;
    bool failWrite = false;
    std::string resumeWritten = "17";
    std::string resumeRead;
    int64_t replayed = 0;
    std::vector<std::vector<std::string>> tiers;
    std::vector<std::pair<std::string, std::string>> trackersRead;
    bool hasPeers = false;
    std::vector<std::string> livePeers;
    // Only the two resume data calls are logged here, so an empty list means neither was made.
    std::vector<std::string> calls;
};

class TaskStatusFileTest : public ::testing::Test {
protected:
    // The home folder is set before the settings and the log are set up, and the expected paths in
    // the tests are built from that same folder.
    TaskStatusFileTest() {
        m_env.Set("HALVERN_HOME", m_home.Path().c_str());
        // A store of its own: the folders follow this test's profile.
        m_settings = std::make_unique<CSettings>(
            std::make_shared<CPasswordProtector>("/nonexistent", false));
        g_settings = m_settings.get();
        platform::SetClock(&m_clock);
        EngineLog().Open();
        // Twenty bytes of 'a' become the hex text "61" twenty times over, 40 characters, and that
        // text names the status file.
        owner.record.InfoHash = std::string(20, 'a');
        owner.record.ShowName = "task a";
        owner.record.TorrentFile = "Torrents/a.torrent";
        owner.record.TorrentRelativePath = true;
        // The full form of TorrentFile. The fake does not derive it, so the two have to be kept in
        // step by hand.
        owner.torrentPath = m_home / "Torrents/a.torrent";
    }
    // The clock and g_settings point at members of this fixture, so both globals are cleared here,
    // before those members are destroyed.
    ~TaskStatusFileTest() override {
        EngineLog().Close();
        platform::SetClock(nullptr);
        g_settings = nullptr;
    }

    testsupport::CTempDir m_home{"halvern-status-file"};
    testsupport::CEnvGuard m_env;
    std::unique_ptr<CSettings> m_settings;
    platform::CFakeClock m_clock;
    CFakeStatusOwner owner;
    // Bound to owner, so it is declared after it: members are built in this order and destroyed in
    // the reverse one.
    CTaskStatusFile file{owner};
};

TEST_F(TaskStatusFileTest, WritesWhatItsTaskKeepsAndReadsItBack) {
    owner.record.UploadBytes = 11;
    owner.record.DownloadBytes = 22;
    owner.record.DataUpload = 33;
    owner.record.Comment = "a comment";
    owner.record.TaskSpecConfig = true;
    owner.record.UploadRateMax = 4096;
    owner.tiers = {{"http://127.0.0.1:1/a", "http://127.0.0.1:1/b"}, {"http://127.0.0.1:2/c"}};
    owner.hasPeers = true;
    owner.livePeers = {"btp://127.0.0.2:6881", "btp://127.0.0.3:6881"};
    // The true is the pending hash check, which comes back through hashPending below. No peers are
    // handed in, as the owner has a peer manager to write its own.
    ASSERT_TRUE(file.Write(owner.record, true, nullptr));
    EXPECT_EQ(file.GetPath(), m_home / ("Torrents/" + HexEncode(owner.record.InfoHash) + ".xml"));
    EXPECT_TRUE(fs::exists(file.GetPath()));

    // The next run's task: its names only.
    CFakeStatusOwner next;
    // The status file is found by the info hash, so this has to be the saved one. Fields left at
    // their defaults show that later values came from the file.
    next.record.InfoHash = owner.record.InfoHash;
    next.record.TorrentFile = owner.record.TorrentFile;
    next.torrentPath = owner.torrentPath;
    next.replayed = 1000;
    CTaskStatusFile nextFile(next);
    // Moves the time away from that of the write, so the GetLastSave check below can tell the
    // moment of reading from the moment of saving.
    m_clock.Advance(5000);
    TaskRecord read = next.record;
    bool hashPending = false;
    ASSERT_TRUE(nextFile.Read(nullptr, read, hashPending));
    EXPECT_TRUE(hashPending);
    EXPECT_EQ(next.resumeRead, "17");
    EXPECT_EQ(read.UploadBytes, 11);
    // Pieces verified after the save count as downloaded.
    EXPECT_EQ(read.DownloadBytes, 22 + 1000);
    EXPECT_EQ(read.Comment, "a comment");
    EXPECT_TRUE(read.TaskSpecConfig);
    EXPECT_EQ(read.UploadRateMax, 4096);
    // Two tiers come back as three calls: the first URL of each tier has no backupOf, and the
    // second URL of the first tier names the one it backs up.
    const std::vector<std::pair<std::string, std::string>> trackers{
        {"http://127.0.0.1:1/a", ""},
        {"http://127.0.0.1:1/b", "http://127.0.0.1:1/a"},
        {"http://127.0.0.1:2/c", ""}};
    EXPECT_EQ(next.trackersRead, trackers);
    EXPECT_EQ(nextFile.ReadSavedPeerUrls(), owner.livePeers);
    EXPECT_EQ(nextFile.GetLastSave(), platform::MonotonicSeconds());

    // Without a peer manager the peers handed in are kept; a chat room's file
    // has no part of the storage's.
    owner.hasPeers = false;
    owner.record.ChatChannel = true;
    // The first Write logged "save resume". Emptying the list lets the check below show that the
    // chat room's write asked for no resume data.
    owner.calls.clear();
    const std::vector<std::string> kept{"btp://127.0.0.4:6881"};
    ASSERT_TRUE(file.Write(owner.record, false, &kept));
    EXPECT_EQ(file.ReadSavedPeerUrls(), kept);
    // The flag is set on the record passed in, as next.record was never marked. The single "load
    // resume" in next.calls is from the earlier read.
    read.ChatChannel = true;
    ASSERT_TRUE(nextFile.Read(nullptr, read, hashPending));
    EXPECT_EQ(owner.calls, std::vector<std::string>{});
    EXPECT_EQ(next.calls, std::vector<std::string>{"load resume"});
}

TEST_F(TaskStatusFileTest, RefusedResumeDataTakesNothing) {
    owner.record.Comment = "saved";
    owner.tiers = {{"http://127.0.0.1:1/a"}};
    // The file holds a comment, a tracker and a pending hash check, so taking over any of the
    // three despite the refusal would show below.
    ASSERT_TRUE(file.Write(owner.record, true, nullptr));
    owner.refuseResume = true;
    TaskRecord read;
    read.InfoHash = owner.record.InfoHash;
    bool hashPending = false;
    EXPECT_FALSE(file.Read(nullptr, read, hashPending));
    EXPECT_EQ(read.Comment, "");
    EXPECT_FALSE(hashPending);
    EXPECT_TRUE(owner.trackersRead.empty());
}

TEST_F(TaskStatusFileTest, AFailedWriteIsToldOnceAndSoIsItsEnd) {
    owner.failWrite = true;
    // Take empties the log as it returns it, so lines from the setup are not counted.
    EngineLog().Take();
    EXPECT_FALSE(file.Write(owner.record, false, nullptr));
    EXPECT_FALSE(file.Write(owner.record, false, nullptr));
    const std::vector<std::string> log = EngineLog().Take();
    ASSERT_EQ(log.size(), 1u);
    // rfind with position 0 tests only the start of the line, which leaves the rest of the message
    // open.
    EXPECT_EQ(log[0].rfind("Task task a: cannot write its status file " + file.GetPath(), 0), 0u)
        << log[0];
    owner.failWrite = false;
    EXPECT_TRUE(file.Write(owner.record, false, nullptr));
    EXPECT_TRUE(file.Write(owner.record, false, nullptr));
    EXPECT_EQ(EngineLog().Take(), std::vector<std::string>{"Task task a: its status file " +
                                                           file.GetPath() + " is written again."});
}

TEST_F(TaskStatusFileTest, OlderNamesGoWithAWriteAndEveryNameWithTheTask) {
    const std::string ownHex = HexEncode(owner.record.InfoHash);
    // The smallest file that says whose it is: InfoHashHex alone decides whether a file under an
    // older name belongs to this task.
    auto status = [](const std::string& hex) {
        return "<?xml version='1.0' ?>\n<Varnowen><TorrentInfo InfoHashHex=\"" + hex +
               "\"/></Varnowen>";
    };
    fs::create_directories(m_home / "Torrents");
    fs::create_directories(m_home / "Status");
    EXPECT_EQ(file.GetCopyPath(), m_home / "Torrents/a.xml");
    EXPECT_EQ(file.GetLegacyPath(), m_home / ("Status/" + ownHex + ".xml"));
    ASSERT_TRUE(WriteStringToFile(file.GetLegacyPath(), status(ownHex)));
    ASSERT_TRUE(WriteStringToFile(file.GetCopyPath(), status(ownHex)));
    // Both older files carry this task's hash, so a successful write removes them and leaves the
    // one named by hash.
    ASSERT_TRUE(file.Write(owner.record, false, nullptr));
    EXPECT_FALSE(fs::exists(file.GetLegacyPath()));
    EXPECT_FALSE(fs::exists(file.GetCopyPath()));

    // The name beside the copy holds another task's file: it stays.
    ASSERT_TRUE(WriteStringToFile(file.GetCopyPath(), status(HexEncode(std::string(20, 'b')))));
    ASSERT_TRUE(file.Write(owner.record, false, nullptr));
    for (const char* beside : {".verified", ".journal"}) {
        ASSERT_TRUE(WriteStringToFile(file.GetPath() + beside, "x"));
    }
    // The writes above removed the legacy file, so it is put back to show that DeleteAll removes
    // it by itself.
    ASSERT_TRUE(WriteStringToFile(file.GetLegacyPath(), status(ownHex)));
    file.DeleteAll();
    for (const std::string& gone :
         {file.GetPath(), platform::BackupPathFor(file.GetPath()), file.GetLegacyPath(),
          file.GetPath() + ".verified", file.GetPath() + ".journal"}) {
        EXPECT_FALSE(fs::exists(gone)) << gone;
    }
    // It carries the hash of 'b', so it outlives both the write and DeleteAll, although its name
    // is the one derived from this task's torrent.
    EXPECT_TRUE(fs::exists(file.GetCopyPath()));
}

}  // namespace
