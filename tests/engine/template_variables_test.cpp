// Template expansion from a table of cases over a fixed snapshot and fixed
// engine figures, the tray's task lines over a small task manager, and the
// cutting of display names at whole UTF-8 characters.
#include "engine/template_variables.h"

#include <gtest/gtest.h>

#include <map>

#include "core/string_utils.h"
#include "engine/task_api.h"
#include "engine/task_snapshot.h"
#include "tests/engine/task_fakes.h"

namespace {

using enginetest::CTaskEnvironment;

// Answers engine figures from a map instead of a live engine. A figure that a test leaves out
// reads as 0, which is where the peer count in the expected "3/0" comes from.
class CFakeGlobals : public ITemplateGlobals {
public:
    bool IsAvailable() override { return available; }
    int64_t Read(GlobalFigure f) override {
        auto it = figures.find(f);
        return it == figures.end() ? 0 : it->second;
    }
    bool available = true;
    std::map<GlobalFigure, int64_t> figures;
};

// Installs the fake globals for the length of one test. The constructor body runs once m_globals
// exists, and the destructor body runs before it is destroyed, so the registered pointer never
// outlives its object.
class TemplateVariablesTest : public ::testing::Test {
protected:
    TemplateVariablesTest() { SetTemplateGlobals(&m_globals); }
    ~TemplateVariablesTest() override { SetTemplateGlobals(nullptr); }

    CTaskEnvironment m_env{enginetest::TasksById::kPublished};
    CFakeGlobals m_globals;
};

TEST_F(TemplateVariablesTest, ExpandsTaskGlobalAndOptionVariables) {
    using F = GlobalFigure;
    // Rates are cut to whole KB, not rounded: 1535 gives 1 and 1023 gives 0. The cache figures are
    // byte counts in 16384-byte units: 10 requested and 4 read from disk means 6 of 10 were hits,
    // so 60.0%, and a rate of 32768 gives 2.0.
    m_globals.figures = {
        {F::kDownloadRate, 1535},
        {F::kUploadRate, 1023},
        {F::kTaskCount, 3},
        {F::kLanIp, 0x0100007f},  // 127.0.0.1 in network order
        {F::kTotalDownload, 5LL * 1024 * 1024 * 1024 + 512 * 1024 * 1024},
        {F::kCacheReadRequests, 10 * 16384},
        {F::kCacheDiskReads, 4 * 16384},
        {F::kCacheReadRequestRate, 32768},
    };
    m_env.Settings().SetInt(Setting::DiskCacheMaxSizeMB, 77);

    TaskSnapshot s;
    s.ShowName = "movie";
    // Twenty raw bytes, NULs included, become 40 hex digits: 38 zeros from the first 19 bytes,
    // then "ab".
    s.InfoHash = Concat(std::string(19, '\0'), "\xab");
    s.TotalSize = 5LL * 1024 * 1024 * 1024;  // beyond 32 bits
    s.PieceSize = 262144;
    // Progress is per mille: 995 prints as 99.5%, while a full 1000 drops the decimal and prints
    // as 100%.
    s.Progress = 995;
    s.CompletePermille = 1000;
    // 3600 + 60 + 1 seconds, so each field of 01:01:01 is filled.
    s.TimeElapsed = 3661;
    s.DownloadRate = 1024;
    // -2047 / 1024 gives -1 here; rounding down would give -2.
    s.AverageDownloadRate = -2047;  // truncated toward zero

    // withTask chooses whether the snapshot is passed. A closed variable with an empty, unknown or
    // wrongly cased name expands to nothing, whereas a "${" with no closing brace stays in the
    // text as it is, along with what follows.
    const struct {
        const char* text;
        bool withTask;
        std::string expected;
    } cases[] = {
        {"D: ${G_DOWNLOAD_RATE_KB} U: ${G_UPLOAD_RATE_KB}", false, "D: 1 U: 0"},
        {"${G_COUNT_TORRENT}/${G_COUNT_PEER} ${G_LAN_IP}", false, "3/0 127.0.0.1"},
        {"${G_TOTAL_DOWNLOAD_AUTO}", false, "5.50 GB"},
        {"${G_CACHE_READ_HIT} ${G_CACHE_REQ_READ_COUNT} ${G_CACHE_REQ_READ_RATE}", false,
         "60.0% 10 2.0"},
        {"${G_CACHE_WRITE_HIT}", false, "0.0%"},  // no write requests yet
        {"${O_CACHE_MAX_SIZE_MB}MB", false, "77MB"},
        {"${T_DISP_NAME} ${T_INFOHASH}", true, "movie " + std::string(38, '0') + "ab"},
        {"${T_SIZE_AUTO} = ${T_SIZE_BYTE}", true, "5 GB = 5368709120"},
        {"${T_PIECE_SIZE_AUTO} ${T_PIECE_SIZE_BYTE}", true, "256 KB 262144"},
        {"${T_PROGRESS_PERCENT} ${T_COMPLETE_PERCENT}", true, "99.5% 100%"},
        {"${T_TIME_ELAPSED} ${T_DOWNLOAD_RATE_KB} ${T_AVERAGE_DOWNLOAD_RATE_KB}", true,
         "01:01:01 1 -1"},
        {"${T_DISP_NAME} ${G_UPLOAD_RATE_KB}", true, "movie 0"},  // globals inside a task text
        {"[${T_DISP_NAME}]", false, "[]"},                        // no snapshot, no task names
        {"a${}b${T_}c${G_}d${X_Y}e${t_DISP_NAME}f", true, "abcdef"},
        {"${T_UNKNOWN}${G_UNKNOWN}${O_UNKNOWN}", true, ""},
        {"keep ${G_DOWNLOAD_RATE_KB and the rest", false, "keep ${G_DOWNLOAD_RATE_KB and the rest"},
        {"x ${T_DISP_NAME}${", true, "x movie${"},
        {"no variables", false, "no variables"},
    };
    for (const auto& c : cases) {
        const std::string got = c.withTask ? ExpandTaskTemplate(c.text, s) : ExpandTemplate(c.text);
        EXPECT_EQ(got, c.expected) << c.text;
    }

    // The per-mille text of no progress at all.
    s.Progress = 0;
    // Zero keeps its decimal, unlike the full 100%.
    EXPECT_EQ(ExpandTaskTemplate("${T_PROGRESS_PERCENT}", s), "0.0%");

    // Without the core object no global or option name expands; task names do.
    m_globals.available = false;
    // The figures are still in the map, so the empty fields come from IsAvailable alone. The
    // literal separators remain.
    EXPECT_EQ(ExpandTaskTemplate("${G_DOWNLOAD_RATE_KB}|${O_CACHE_MAX_SIZE_MB}|${T_DISP_NAME}", s),
              "||movie");
    // Labels and units are plain text around the variables, so only the numbers go, leaving two
    // spaces in a row.
    EXPECT_EQ(FormatStatusText(), "Download:  KB/s, Upload:  KB/s");
    m_globals.available = true;
    // The title reads the same globals, so it can be checked only after they are available again.
    EXPECT_EQ(FormatMainWindowTitle(), "Halvern 1.1 - Download: 1 KB/s, Upload: 0 KB/s");
}

// The limit counts characters, and the dots come on top of it: a name of 17 is kept whole, one of
// 18 becomes 17 plus "...". With 16 letters and two three-byte characters, the first of those is
// kept with all its bytes and the second is dropped.
TEST(CutDisplayName, CutsAtWholeCharacters) {
    const std::string seventeen = "abcdefghijklmnopq";
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {seventeen, seventeen},
        {seventeen + "r", seventeen + "..."},
        // Two-, three- and four-byte characters count as one each.
        {Concat(std::string(16, 'x'), "\xc3\xa9"), Concat(std::string(16, 'x'), "\xc3\xa9")},
        {Concat(std::string(16, 'x'), "\xe6\x97\xa5\xe6\x9c\xac"),
         Concat(std::string(16, 'x'), "\xe6\x97\xa5...")},
        {Concat(std::string(16, 'x'), "\xf0\x9f\x98\x80!"), Concat(std::string(16, 'x'), "\xf0\x9f\x98\x80...")},
        // A stray byte is one character; a cut sequence is never mended.
        {Concat(std::string(16, 'x'), "\xff\xff"), Concat(std::string(16, 'x'), "\xff...")},
        {Concat(std::string(17, 'x'), "\xe6\x97"), Concat(std::string(17, 'x'), "...")},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CutDisplayName(c.name, 17), c.expected) << c.name;
}

TEST_F(TemplateVariablesTest, TrayListsTheBusyTasksOfTheCurrentList) {
    CTask* stopped = m_env.AddTask('a');
    CTask* running = m_env.AddTask('b');
    CTask* seeding = m_env.AddTask('c', true);
    CTask* paused = m_env.AddTask('d');
    (void)stopped;
    // Eighteen characters, one over what a tray line keeps, so it shows as "a name of eightee...".
    running->SetShowName("a name of eighteen");
    ASSERT_TRUE(running->Start(false));
    ASSERT_TRUE(seeding->Start(false));
    ASSERT_TRUE(paused->Start(false));
    ASSERT_TRUE(paused->Pause());
    m_env.Peers(running)->connected = 2;
    m_env.Peers(running)->downloadRate = 3 * 1024;
    m_env.Peers(running)->uploadRate = 1023;
    m_env.Peers(seeding)->connected = 1;
    m_env.Peers(seeding)->uploadRate = 2048;
    // Per mille again, shown as 25.0%. The paused task's progress is left alone and shows as 0.0%.
    m_env.Storage(running).progress = 250;

    // The stopped task gets no line. A downloading task shows both rates, 3 and 0 KB/s, a seeding
    // one only its upload, and a paused one no rate. Each line ends in CR LF, the last one too.
    const std::string list = FormatTrayTaskList(tasks::List(CTaskManager::kAll));
    EXPECT_EQ(list,
              "[25.0%] [3/0 KB/s] a name of eightee...\r\n"
              "[100%] [UP:2 KB/s] task c\r\n"
              "[0.0%] [Paused] task d\r\n")
        << list;

    // The list passed in decides what can appear: the downloading and the paused task are busy but
    // are not seeds.
    EXPECT_EQ(FormatTrayTaskList(tasks::List(CTaskManager::kSeed)),
              "[100%] [UP:2 KB/s] task c\r\n");
}

}  // namespace
