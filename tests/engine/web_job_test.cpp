// Fetching .torrent files by info hash and by URL through the engine's HTTP
// client against a scripted loopback server: what is requested, what is
// posted to the main window and added, and that failed or stuck fetches
// leave nothing behind.
#include "engine/web_job.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/crypto_helpers.h"
#include "core/encoding.h"
#include "core/engine_log.h"
#include "core/engine_notice.h"
#include "core/language.h"
#include "engine/headless_flow_windows.h"
#include "engine/headless_ui_services.h"
#include "net/connection_manager.h"
#include "tests/engine/task_fakes.h"
#include "tests/net/loopback_http_server.h"
#include "tests/net/net_test_util.h"

namespace {

using enginetest::CTaskEnvironment;
using testsupport::CLoopbackHttpServer;
using testsupport::SeenRequest;
using After = CLoopbackHttpServer::After;

class CSheetCountingUi : public CHeadlessUiServices, public CHeadlessFlowWindows {
public:
    bool RunTaskPropertySheet(const std::string&, const std::string&, int32_t&) override {
        ++sheets;
        return true;
    }
    int sheets = 0;
};

class WebJobTest : public ::testing::Test {
protected:
    WebJobTest() {
        m_tmpEnv.Set("TMPDIR", m_tmp.Path().c_str());
        m_loopEnv.loop.SetNoticeSink<EngineNotice>(
            [this](const EngineNotice& n) { posted.push_back(n); });
        m_info = enginetest::InfoDict("fetched", 1000);
        m_torrent = enginetest::TorrentBytes(m_info);
    }

    // Runs the loop and the connection manager on the fake clock (bounded).
    bool Pump(const std::function<bool()>& done, int rounds = 400) {
        for (int i = 0; i < rounds && !done(); ++i) {
            // No fake time passes while a server still reads or answers.
            CLoopbackHttpServer::WhileAnyAtWork([&] { m_loopEnv.loop.ProcessEvents(5); });
            m_env.clock.Advance(100);
            m_cm.OnTimer();
            m_loopEnv.loop.ProcessEvents(5);
        }
        return done();
    }
    size_t TempFileCount() const {
        return size_t(std::distance(std::filesystem::directory_iterator(m_tmp.Path()),
                                    std::filesystem::directory_iterator()));
    }
    // Serves the torrent at /t.torrent and the hash path, 404 elsewhere,
    // a body above the cap at /big and no answer at all at /stuck.
    CLoopbackHttpServer::Script Script() {
        return [this](const SeenRequest& r, int fd) {
            if (r.target == "/stuck") return After::KeepOpen;
            std::string reply = CLoopbackHttpServer::Response("404 Not Found", "none");
            if (r.target == "/t.torrent" || r.target.rfind("/search/download/", 0) == 0)
                reply = CLoopbackHttpServer::Response("200 OK", m_torrent);
            if (r.target == "/big")
                reply = CLoopbackHttpServer::Response(
                    "200 OK", std::string(size_t(CTask::kMaxTorrentFileSize) + 1, 'd'));
            CLoopbackHttpServer::Send(fd, reply);
            return After::Close;
        };
    }

    CTaskEnvironment m_env{enginetest::TasksById::kPublished};  // its fake clock goes in before the manager reads it
    testsupport::CTempDir m_tmp{"halvern-fetch"};
    testsupport::CEnvGuard m_tmpEnv;
    LoopEnv m_loopEnv;
    NoEngine m_engine;
    CConnectionManager m_cm{&m_engine};
    std::vector<EngineNotice> posted;
    std::string m_info;
    std::string m_torrent;
};

TEST_F(WebJobTest, FetchByHashTakesExactlyFortyHexDigits) {
    CLoopbackHttpServer server([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(fd, CLoopbackHttpServer::Response("404 Not Found", "no"));
        return After::Close;
    });
    m_env.Settings().SetString(Setting::SearchDownloadUrl, server.Url("/search/download/"));
    CHashDownloadList list;
    const std::string hex40 = "0123456789abcdefABCDEF0123456789abcdef01";
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {hex40, true},
        {hex40.substr(0, 39), false},
        {hex40 + "0", false},
        {hex40.substr(0, 39) + "g", false},
        {hex40.substr(0, 20) + "/../?x=1&y=2/" + hex40.substr(0, 7), false},
        {"", false},
    };
    size_t started = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(list.Download(c.text), c.accepted) << c.text;
        started += c.accepted;
        EXPECT_EQ(list.GetJobs().size(), started);
    }
    ASSERT_TRUE(Pump([&] { return server.RequestCount() == started && list.GetJobs().empty(); }));
    // The 404 reply is dropped: nothing posted, no file left.
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(TempFileCount(), 0u);
}

// A fetch by info hash (a search result the user chose) is added at once
// with the task sheet, and its file goes; a fetch by URL is posted whole.
TEST_F(WebJobTest, AFetchByHashIsAddedAskingAndAFetchByUrlIsPosted) {
    CLoopbackHttpServer server(Script());
    m_env.Settings().SetString(Setting::SearchDownloadUrl, server.Url("/search/download/"));
    CSheetCountingUi ui;
    InstallFlowWindows(&ui, &ui);
    CHashDownloadList hashes;
    CUrlFetchList urls;
    const std::string hash = HexEncode(Sha1Digest(m_info));
    ASSERT_TRUE(hashes.Download(hash));
    ASSERT_TRUE(Pump([&] { return m_env.manager->FindTask(Sha1Digest(m_info)) != nullptr; }));
    ASSERT_TRUE(Pump([&] { return hashes.GetJobs().empty(); }));
    EXPECT_EQ(ui.sheets, 1);
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(TempFileCount(), 0u);
    EXPECT_EQ(m_env.manager->FindTask(Sha1Digest(m_info))->GetShowName(), "fetched");

    urls.Fetch(server.Url("/t.torrent"));
    ASSERT_TRUE(Pump([&] { return posted.size() == 1; }));
    ASSERT_TRUE(Pump([&] { return urls.GetJobs().empty(); }));
    InstallFlowWindows(nullptr, nullptr);

    // The hash goes out as given, after the language.
    std::vector<std::string> targets;
    for (const SeenRequest& r : server.Requests()) targets.push_back(r.target);
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{"/search/download/?1.1&lang=en_us?hash=" + hash,
                                                 "/t.torrent"}));
    ASSERT_TRUE(std::holds_alternative<OpenTorrentFile>(posted[0]));
    const std::string path = std::get<OpenTorrentFile>(posted[0]).path;
    std::string content;
    ASSERT_TRUE(ReadFileToString(path, content));
    EXPECT_EQ(content, m_torrent);
    // The handler deletes the file (the torrent is the same one).
    HandleOpenTorrentFile(path);
    EXPECT_EQ(TempFileCount(), 0u);
    EXPECT_EQ(m_env.manager->GetList(CTaskManager::kAll).size(), 1u);
}

// Without a search service nothing is requested.
TEST_F(WebJobTest, NoSearchServiceNoFetch) {
    CHashDownloadList hashes;
    EXPECT_FALSE(hashes.Download(HexEncode(Sha1Digest(m_info))));
    EXPECT_TRUE(hashes.GetJobs().empty());
}

TEST_F(WebJobTest, FailedOversizeAndStuckFetchesLeaveNothing) {
    CLoopbackHttpServer server(Script());
    CUrlFetchList urls;
    urls.Fetch(server.Url("/missing"));
    urls.Fetch(server.Url("/big"));
    urls.Fetch("ftp://127.0.0.1/x.torrent");  // not ours to request: ends at once
    ASSERT_TRUE(Pump([&] { return server.RequestCount() == 2 && urls.GetJobs().empty(); }));
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(TempFileCount(), 0u);

    // A server that never answers: the fetch ends by time-out.
    urls.Fetch(server.Url("/stuck"));
    ASSERT_TRUE(Pump([&] { return server.RequestCount() == 3; }));
    ASSERT_EQ(urls.GetJobs().size(), 1u);
    m_env.clock.Advance(CFetchJobList::kFetchTimeoutMs - 1000);
    urls.CheckJobs();
    EXPECT_EQ(urls.GetJobs().size(), 1u);
    m_env.clock.Advance(1000);
    urls.CheckJobs();
    EXPECT_TRUE(urls.GetJobs().empty());
    EXPECT_TRUE(posted.empty());
}

// The engine's HTTP client has no TLS: an https address, asked for or
// reached by a redirect, is refused and the log says why (without the query).
TEST_F(WebJobTest, AnHttpsAddressIsToldInTheLog) {
    CLoopbackHttpServer server([](const SeenRequest&, int fd) {
        CLoopbackHttpServer::Send(
            fd, "HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1:1/moved.torrent\r\n\r\n");
        return After::Close;
    });
    EngineLog().Take();
    CUrlFetchList urls;
    urls.Fetch("HTTPS://127.0.0.1:1/t.torrent?passkey=SECRET");
    urls.Fetch(server.Url("/t.torrent"));
    ASSERT_TRUE(Pump([&] { return server.RequestCount() == 1 && urls.GetJobs().empty(); }));
    const std::string text = LanguageText(TextKey::Message_HttpsTorrentUrlNotSupported);
    EXPECT_EQ(CopyEngineLog(),
              (std::vector<std::string>{text + ": HTTPS://127.0.0.1:1/t.torrent",
                                        text + ": https://127.0.0.1:1/moved.torrent"}));
    EXPECT_TRUE(posted.empty());
}

// The posted file is added as NewTaskNoPrompt says: with the sheet while it
// is off, without it while it is on.
TEST_F(WebJobTest, APostedTorrentAsksAsNewTaskNoPromptSays) {
    for (int noPrompt : {0, 1}) {
        m_env.Settings().SetInt(Setting::NewTaskNoPrompt, noPrompt);
        CSheetCountingUi ui;
        InstallFlowWindows(&ui, &ui);
        const std::string path = MakeTempFileName();
        ASSERT_TRUE(WriteStringToFile(path, m_torrent));
        HandleOpenTorrentFile(path);
        InstallFlowWindows(nullptr, nullptr);
        EXPECT_EQ(ui.sheets, 1 - noPrompt);
        CTask* task = m_env.manager->FindTask(Sha1Digest(m_info));
        ASSERT_NE(task, nullptr);
        EXPECT_FALSE(FileExists(path));
        m_env.manager->DeleteTask(task, false);
    }
}

}  // namespace
