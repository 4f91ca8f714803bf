// ctest-labels: tsan
// Torrent submission against a scripted loopback service: the two multipart
// POSTs with their fields, refusals, failures, time-outs and the shutdown
// while a request is out.
#include "engine/web_job_submitter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/encoding.h"
#include "platform/event_loop.h"
#include "tests/engine/task_fakes.h"
#include "tests/net/loopback_http_server.h"

namespace {

using enginetest::CTaskEnvironment;
using testsupport::CLoopbackHttpServer;
using testsupport::SeenRequest;
using After = CLoopbackHttpServer::After;

// fileName stays empty for a part whose header names no file.
struct Part {
    std::string name, fileName, content;
};

// The parts of a multipart/form-data body.
std::vector<Part> ParseMultipart(const SeenRequest& r) {
    const std::string type = r.Header("content-type");
    const std::string key = "boundary=";
    const size_t at = type.find(key);
    if (at == std::string::npos) return {};
    // Takes the rest of the header value as the boundary, so the boundary has to be the last
    // parameter and unquoted.
    const std::string delimiter = "--" + type.substr(at + key.size());
    std::vector<Part> parts;
    size_t pos = r.body.find(delimiter);
    while (pos != std::string::npos) {
        pos += delimiter.size();
        // The closing delimiter is the one followed by two dashes.
        if (r.body.compare(pos, 2, "--") == 0) break;
        const size_t headEnd = r.body.find("\r\n\r\n", pos);
        // The line break before a delimiter belongs to the delimiter, so it is part of the search
        // and stays out of the content. If the header end was not found, this search starts at
        // npos and fails as well; a malformed body then gives no parts at all.
        const size_t next = r.body.find("\r\n" + delimiter, headEnd);
        if (headEnd == std::string::npos || next == std::string::npos) return {};
        const std::string head = r.body.substr(pos, headEnd - pos);
        auto param = [&](const std::string& name) {
            // The text name=" also occurs inside filename=", so this relies on the name parameter
            // standing first in the header. The value ends at the next plain quote.
            const size_t p = head.find(name + "=\"");
            if (p == std::string::npos) return std::string();
            const size_t start = p + name.size() + 2;
            return head.substr(start, head.find('"', start) - start);
        };
        parts.push_back(
            {param("name"), param("filename"), r.body.substr(headEnd + 4, next - headEnd - 4)});
        // Skips the line break so that pos is at the start of a delimiter again, as the loop
        // expects.
        pos = next + 2;
    }
    return parts;
}

std::string Xml(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Varnowen><TorrentSubmit>" + inner +
           "</TorrentSubmit></Varnowen>";
}

class SubmitterTest : public ::testing::Test {
protected:
    SubmitterTest() {
        m_task = m_env.AddTask('s');
        // A quote and a line break in the name would end the parameter or the header line early if
        // they reached a part header unescaped.
        m_task->SetShowName("A \"quoted\"\r\nname");
        enginetest::EditRecord(*m_task, [&](TaskRecord& r) {
            r.Publisher = "pub";
            r.PublisherUrl = "http://pub.example/";
            r.Info_Related_Url = "http://about/";
            r.Info_Catalog = "Films";
            r.Comment = "line one\r\nline two";
            r.Info_Rating = "5";
        });
        // The size field must show this as 5368709120; cut to 32 bits it would be 1073741824.
        m_env.Storage(m_task).total = 5LL * 1024 * 1024 * 1024;  // beyond 32 bits
    }

    // Waits (bounded) until the task's submission has ended.
    SubmitOutcome WaitForOutcome(CTorrentSubmitter& s) {
        // Measured in real time, because the worker runs on its own thread and the fake clock
        // stands still unless a test advances it. On running out of time the result is kPending,
        // so the caller's check fails instead of the test hanging.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < end) {
            const SubmitOutcome o = s.GetResult(m_task->GetInfoHash()).outcome;
            if (o != SubmitOutcome::kPending) return o;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return SubmitOutcome::kPending;
    }
    void UseService(const CLoopbackHttpServer& server) {
        // The address ends in an open parameter, to which the submitter adds its version and
        // language: the request target becomes /submit?ver=1.1&intl=en_us.
        m_env.Settings().SetString(Setting::SubmitServiceUrl, server.Url("/submit?ver="));
    }

    // A fresh task of the same torrent, as the next run would have it.
    CTask* Reload() {
        // The same info hash and torrent file let ReadStatus find what the first task stored. The
        // object belongs to m_next, so another call would destroy the task returned before.
        m_next = std::make_unique<CTask>(m_env.manager.get());
        m_next->SetInfoHash(m_task->GetInfoHash());
        m_next->SetTorrentFile(m_task->GetTorrentFile(), false);
        return m_next.get();
    }

    // Declared first and so destroyed last: the task in m_next is built on this environment's
    // manager.
    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    CTask* m_task = nullptr;
    std::unique_ptr<CTask> m_next;
};

TEST_F(SubmitterTest, SendsTheDescriptionThenTheFileWhenAsked) {
    std::string torrent;
    ASSERT_TRUE(ReadFileToString(m_task->GetTorrentFilePath(), torrent));
    CLoopbackHttpServer server([](const SeenRequest& r, int fd) {
        // Only the second request carries a session_id field, which tells the two apart. The first
        // reply hands out session s42 and asks for the file with the value 1.
        const bool upload = r.body.find("session_id") != std::string::npos;
        CLoopbackHttpServer::Send(
            fd,
            CLoopbackHttpServer::Response(
                "200 OK", upload ? Xml("<Receive serverver=\"0.1\">stored</Receive>")
                                 : Xml("<Upload session_id=\"s42\" serverver=\"0.1\">1</Upload>")));
        return After::Close;
    });
    UseService(server);
    CTorrentSubmitter submitter;
    ASSERT_TRUE(submitter.Submit(*m_task));
    ASSERT_EQ(WaitForOutcome(submitter), SubmitOutcome::kAccepted);
    const SubmitResult result = submitter.GetResult(m_task->GetInfoHash());
    EXPECT_EQ(result.receiveText, "stored");
    // The job is already gone by the time its outcome can be read; the result stays available by
    // info hash.
    EXPECT_EQ(submitter.GetJobCount(), 0u);

    const std::vector<SeenRequest> seen = server.Requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const SeenRequest& r : seen) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/submit?ver=1.1&intl=en_us");
        EXPECT_EQ(r.Header("user-agent"), CTorrentSubmitJob::kUserAgent);
    }
    // The description, in order, with quotes and line breaks kept from
    // breaking out of the part headers.
    std::vector<std::pair<std::string, std::string>> form;
    for (const Part& p : ParseMultipart(seen[0])) {
        EXPECT_TRUE(p.fileName.empty());
        form.emplace_back(p.name, p.content);
    }
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"name", "A \"quoted\"\r\nname"},
        {"publisher", "pub"},
        {"puburl", "http://pub.example/"},
        {"despurl", "http://about/"},
        {"catalog", "Films"},
        {"comment", "line one\r\nline two"},
        {"rating", "5"},
        {"hash", HexEncode(m_task->GetInfoHash())},
        {"size", "5368709120"},
        {"health", "0"},  // a stopped task
        {"ver", "1.1"},
        {"lang", "en_us"},
        {"postfile", "0"},
    };
    // Comparing whole vectors also fixes the order of the fields and rules out extra ones.
    EXPECT_EQ(form, expected);
    // The upload: the session and the .torrent itself.
    const std::vector<Part> upload = ParseMultipart(seen[1]);
    ASSERT_EQ(upload.size(), 3u);
    EXPECT_EQ(upload[0].name + "=" + upload[0].content, "session_id=s42");
    EXPECT_EQ(upload[1].name + "=" + upload[1].content, "postfile=1");
    EXPECT_EQ(upload[2].name, "file1");
    // Only the file name is sent, not the directory it lies in.
    EXPECT_EQ(upload[2].fileName, GetFileNamePart(m_task->GetTorrentFilePath()));
    EXPECT_EQ(upload[2].content, torrent);
}

TEST_F(SubmitterTest, FirstRepliesThatDoNotAskForTheFileEndTheJob) {
    // Each reply misses one condition for going on: another serverver, the value 0, no session id,
    // no XML, and a 404 status around a body that would otherwise do.
    const std::string replies[] = {
        CLoopbackHttpServer::Response("200 OK",
                                      Xml("<Upload session_id=\"s\" serverver=\"0.2\">1</Upload>")),
        CLoopbackHttpServer::Response("200 OK",
                                      Xml("<Upload session_id=\"s\" serverver=\"0.1\">0</Upload>")),
        CLoopbackHttpServer::Response("200 OK", Xml("<Upload serverver=\"0.1\">1</Upload>")),
        CLoopbackHttpServer::Response("200 OK", "not xml"),
        CLoopbackHttpServer::Response("404 Not Found",
                                      Xml("<Upload session_id=\"s\" serverver=\"0.1\">1</Upload>")),
    };
    for (const std::string& reply : replies) {
        CLoopbackHttpServer server([&](const SeenRequest&, int fd) {
            CLoopbackHttpServer::Send(fd, reply);
            return After::Close;
        });
        UseService(server);
        CTorrentSubmitter submitter;
        ASSERT_TRUE(submitter.Submit(*m_task));
        // An answer that does not ask for the file counts as refused, unlike a missing answer,
        // which the test further down expects as kFailed.
        EXPECT_EQ(WaitForOutcome(submitter), SubmitOutcome::kRefused) << reply;
        // A count of one shows that the file was not posted after the refusal.
        EXPECT_EQ(server.RequestCount(), 1u);
        EXPECT_EQ(submitter.GetJobCount(), 0u);
    }
}

TEST_F(SubmitterTest, OutcomeReachesTheTaskOnTheEngineThread) {
    platform::CEventLoop loop;
    // The main loop is global. The previous one is put back at the end because this one is local
    // to the test.
    platform::CEventLoop* previous = platform::MainLoop();
    platform::SetMainLoop(&loop);
    bool accept = true;
    // The handler reads accept by reference, so one server can play both rounds. The flag changes
    // only after the first submission has ended.
    CLoopbackHttpServer server([&](const SeenRequest& r, int fd) {
        const bool upload = r.body.find("session_id") != std::string::npos;
        const std::string flag = accept ? "1" : "0";
        CLoopbackHttpServer::Send(
            fd, CLoopbackHttpServer::Response(
                    "200 OK", upload ? Xml("<Receive serverver=\"0.1\">ok</Receive>")
                                     : Xml("<Upload session_id=\"s\" serverver=\"0.1\">" + flag +
                                           "</Upload>")));
        return After::Close;
    });
    UseService(server);
    {
        CTorrentSubmitter submitter;
        ASSERT_TRUE(submitter.Submit(*m_task));
        ASSERT_EQ(WaitForOutcome(submitter), SubmitOutcome::kAccepted);
        // Only the engine thread's loop sets the flag.
        EXPECT_FALSE(m_task->GetRecord().Submitted);
        // The worker's outcome waits in the loop until it is run here, on the test's own thread
        // and while the submitter still exists. The wait is limited to 5 seconds.
        EXPECT_TRUE(loop.RunUntil([&] { return m_task->GetRecord().Submitted; }, 5000));
    }
    // A second task reads the flag back from storage, which shows that it was saved and not just
    // set in memory.
    CTask* next = Reload();
    ASSERT_TRUE(next->ReadStatus());
    EXPECT_TRUE(next->GetRecord().Submitted);

    accept = false;
    {
        CTorrentSubmitter submitter;
        ASSERT_TRUE(submitter.Submit(*m_task));
        ASSERT_EQ(WaitForOutcome(submitter), SubmitOutcome::kRefused);
        // A refusal takes back the flag that the earlier acceptance had set.
        EXPECT_TRUE(loop.RunUntil([&] { return !m_task->GetRecord().Submitted; }, 5000));
    }
    platform::SetMainLoop(previous);
}

TEST_F(SubmitterTest, UnreachableStuckAndShutdown) {
    // Nobody listens: the request fails.
    m_env.Settings().SetString(Setting::SubmitServiceUrl, "http://127.0.0.1:1/submit?ver=");
    {
        CTorrentSubmitter submitter;
        ASSERT_TRUE(submitter.Submit(*m_task));
        EXPECT_EQ(WaitForOutcome(submitter), SubmitOutcome::kFailed);
    }

    // A service that takes the request and never answers.
    CLoopbackHttpServer silent([](const SeenRequest&, int) { return After::KeepOpen; });
    UseService(silent);
    {
        CTorrentSubmitter submitter;
        // The timeout runs on the fake clock, so it cannot expire before the test advances the
        // clock by these 60000 ms.
        submitter.SetJobTimeout(60000);
        ASSERT_TRUE(submitter.Submit(*m_task));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Waits until the request has reached the server, so that the timeout strikes while it is
        // out and not before it was sent.
        while (silent.RequestCount() == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(silent.RequestCount(), 1u);
        EXPECT_EQ(submitter.GetResult(m_task->GetInfoHash()).outcome, SubmitOutcome::kPending);
        m_env.clock.Advance(60000);  // the worker looks again within a second
        EXPECT_EQ(WaitForOutcome(submitter), SubmitOutcome::kFailed);
        EXPECT_EQ(submitter.GetJobCount(), 0u);
    }
    // Shutting down with a request out aborts it and deletes the job.
    {
        CTorrentSubmitter submitter;
        ASSERT_TRUE(submitter.Submit(*m_task));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (silent.RequestCount() < 2 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(silent.RequestCount(), 2u);
        // The job is still pending as the block ends, so the submitter's destructor has to stop
        // it. The fake clock is not advanced here, so no timeout can end the job first; a
        // destructor that waited for an answer would hang the test.
        EXPECT_EQ(submitter.GetJobCount(), 1u);
    }
}

// No service is built in: nothing is sent anywhere until the user names one.
TEST(SubmitterService, OnlyTheSettingsAddress) {
    CTaskEnvironment env;
    EXPECT_EQ(CTorrentSubmitter::GetServiceBase(), "");
    // An ftp address gives the same result as having no address set, while http addresses work in
    // the tests above.
    env.Settings().SetString(Setting::SubmitServiceUrl, "ftp://mine/submit");
    EXPECT_EQ(CTorrentSubmitter::GetServiceBase(), "");
    env.Settings().SetString(Setting::SubmitServiceUrl, "https://mine/submit?v=");
    // The address comes back unchanged, with its open parameter at the end.
    EXPECT_EQ(CTorrentSubmitter::GetServiceBase(), "https://mine/submit?v=");
}

}  // namespace
