// ctest-labels: gui
// ctest-timeout: 180
// A download under way as the user sees it: a libtorrent seed on loopback,
// held to a slow rate so the download lasts, gives the task its bytes; the
// task's row shows its progress bar and rates, the status bar the totals, and
// the detail pane the seed in the peer list.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"
#include "engine/add_torrent.h"
#include "engine/template_variables.h"
#include "shell/task_list_presenter.h"
#include "tests/support/required_tool.h"
#include "tests/ui/main_frame_fixture.h"
#include "ui/main_frame.h"
#include "ui/main_status_bar.h"
#include "ui/view_detail_list.h"
#include "ui/view_navigators.h"
#include "ui/view_torrent_list.h"

namespace {

using uitest::RunFor;
using uitest::RunUntil;

constexpr const char* kPython = "/usr/bin/python3";
constexpr int kDataBytes = 8 << 20;
// 8 MiB at 48 KB/s: the download takes about three minutes, far longer than
// the test looks at it.
constexpr int kSeedRate = 48 * 1024;
constexpr int kProgressColumn = 2;
constexpr int kDownloadRateColumn = 3;
constexpr int kTimeLeftColumn = 5;

std::string Script() {
    const char* source = std::getenv("HALVERN_SOURCE_DIR");
    return std::string(source ? source : ".") + "/tests/e2e/lt_peer.py";
}

void WriteData(const std::string& path) {
    std::mt19937 random(35);
    std::string bytes(kDataBytes, '\0');
    for (char& c : bytes) c = char(random());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The seed's process: it connects to our listening port once it seeds, and
// ends when its standard input closes.
// `rate` 0: as fast as it can.
class CSeed {
public:
    CSeed(const std::string& torrent, const std::string& saveDir, int port, int rate = kSeedRate) {
        const std::string command = std::string(kPython) + " " + Script() + " seed '" + torrent +
                                    "' '" + saveDir + "' " + std::to_string(port) + " " +
                                    std::to_string(rate) + " >/dev/null 2>&1";
        m_process = popen(command.c_str(), "we");
    }
    ~CSeed() {
        if (m_process) pclose(m_process);
    }
    CSeed(const CSeed&) = delete;
    CSeed& operator=(const CSeed&) = delete;
    bool IsStarted() const { return m_process != nullptr; }

private:
    FILE* m_process = nullptr;
};

// "01:02:03" as seconds.
int64_t Seconds(const std::string& duration) {
    int h = 0, m = 0, sec = 0;
    if (std::sscanf(duration.c_str(), "%d:%d:%d", &h, &m, &sec) != 3) return -1;
    return h * 3600 + m * 60 + sec;
}

wxTreeItemId FindItem(wxTreeCtrl& tree, const std::string& text) {
    std::function<wxTreeItemId(const wxTreeItemId&)> find = [&](const wxTreeItemId& parent) {
        wxTreeItemIdValue cookie;
        for (wxTreeItemId item = tree.GetFirstChild(parent, cookie); item.IsOk();
             item = tree.GetNextChild(parent, cookie)) {
            if (tree.GetItemText(item).utf8_string() == text) return item;
            if (wxTreeItemId inner = find(item); inner.IsOk()) return inner;
        }
        return wxTreeItemId();
    };
    return find(tree.GetRootItem());
}

class DownloadLookTest : public uitest::MainFrameTest {
protected:
    // A torrent of `dataDir`'s files made by the ordinary client.
    static ::testing::AssertionResult MakeTorrent(const std::string& dataDir,
                                                  const std::string& torrent, int pieceLength) {
        const std::string command = std::string(kPython) + " " + Script() + " make '" + dataDir +
                                    "' '" + torrent + "' " + std::to_string(pieceLength);
        if (std::system(command.c_str()) == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no torrent of " << dataDir;
    }
};

TEST_F(DownloadLookTest, DownloadUnderWayAndItsPeer) {
    if (!testsupport::HasPythonModule("libtorrent"))
        HALVERN_SKIP_OR_FAIL("python3-libtorrent is not installed");
    const std::string dataDir = m_home / "seed/look-download";
    std::filesystem::create_directories(dataDir);
    WriteData(dataDir + "/look-download.bin");
    const std::string torrent = m_home / "look-download.torrent";
    ASSERT_TRUE(MakeTorrent(dataDir, torrent, 65536));

    PlaceWindow(1100, 700);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    // No filter file comes with a test profile: loopback peers are let in.
    g_settings->SetInt(Setting::EnableIPFilter, 0);
    AddTorrentParams options;
    options.silent = true;
    options.target = m_home / "downloads/look-download";
    // The task runs from its add on: the pace over the time since then is
    // at most the one its time left follows.
    const auto added = std::chrono::steady_clock::now();
    ASSERT_TRUE(AddTorrent(torrent, options));
    CView_TorrentList* list = frame->GetTaskList();
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 1; }));
    list->SelectTask(0);

    CSeed seed(torrent, m_home / "seed", SettingInt<Setting::ListenPort>());
    ASSERT_TRUE(seed.IsStarted());
    // Under way: some bytes had, most still to come, the time left estimated,
    // and the rate shown about as the seed gives it (the 21-second meter takes
    // some seconds to reach it).
    auto underWay = [&] {
        const int32_t permille = ProgressCellPermille(list->GetCellText(0, kProgressColumn));
        const std::string timeLeft = list->GetCellText(0, kTimeLeftColumn);
        return permille > 0 && permille < 1000 && !timeLeft.empty() && timeLeft != "99:99:99" &&
               std::atoi(list->GetCellText(0, kDownloadRateColumn).c_str()) >=
                   kSeedRate * 3 / 4 / 1024;
    };
    ASSERT_TRUE(RunUntil(underWay, 90000))
        << list->GetCellText(0, kProgressColumn) << " " << list->GetCellText(0, kDownloadRateColumn)
        << " " << list->GetCellText(0, kTimeLeftColumn) << " " << list->GetCellText(0, 9);
    // The time left follows the pace of the download from its start (the
    // two-minute meter alone read a tenth of it, and the time left hours).
    // That pace is what the task got, however busy the machine.
    const int32_t permille = ProgressCellPermille(list->GetCellText(0, kProgressColumn));
    const int64_t left = int64_t(kDataBytes) * (1000 - permille) / 1000;
    const int64_t shown = Seconds(list->GetCellText(0, kTimeLeftColumn));
    const double ran =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - added).count();
    const double pace = double(kDataBytes) * permille / 1000 / ran;
    EXPECT_GT(shown, 0);
    EXPECT_LE(double(shown), 3 * double(left) / pace + 1)
        << list->GetCellText(0, kTimeLeftColumn) << ", " << permille << " per mille in " << ran
        << " s";
    CMainStatusBar* bar = frame->GetMainStatusBar();
    ASSERT_TRUE(RunUntil([&] { return bar->GetMessage() == FormatStatusText(); }));
    EXPECT_NE(bar->GetMessage().find("KB/s"), std::string::npos) << bar->GetMessage();
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("download_look_in_progress"));

    // The detail navigator's Peers item shows the seed's row.
    wxTreeCtrl& tree = *frame->GetDetailTree();
    const wxTreeItemId peers = FindItem(tree, "Peers");
    ASSERT_TRUE(peers.IsOk());
    tree.SelectItem(peers);
    CView_DetailList* details = frame->GetDetailList();
    ASSERT_TRUE(RunUntil([&] {
        return details->GetMode() == CDetailListPresenter::kPeers && details->GetRowCount() >= 1;
    }));
    EXPECT_NE(details->GetCellText(0, 0).find("127.0.0.1"), std::string::npos)
        << details->GetCellText(0, 0);
    // The seed's rate as it gives it (the minute meter alone read a fraction
    // of it for the first minute).
    EXPECT_TRUE(RunUntil(
        [&] { return std::atoi(details->GetCellText(0, 2).c_str()) >= kSeedRate * 3 / 4 / 1024; },
        15000))
        << details->GetCellText(0, 2);
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("download_look_peer_list"));
    CloseApp(app);
}

// A download from a fast seed (32 MiB/s), beside three paused
// tasks of other sizes: its row shows its rate; after Move Up every row shows
// its own task's name with that task's figures; after Stop the row shows
// "Stopped" and no rate; and the first frame after a restart shows the order
// and the state the last run left.
TEST_F(DownloadLookTest, FullSpeedDownloadMovedStoppedAndRestarted) {
    if (!testsupport::HasPythonModule("libtorrent"))
        HALVERN_SKIP_OR_FAIL("python3-libtorrent is not installed");
    // 2 GiB of zeros, a sparse file: the seed reads no disk for it. At the
    // seed's 32 MiB/s the download takes over a minute however fast the
    // machine is, and is far from done when the test stops it.
    const std::string dataDir = m_home / "seed/full-speed";
    std::filesystem::create_directories(dataDir);
    std::ofstream(dataDir + "/full-speed.bin", std::ios::binary).close();
    std::filesystem::resize_file(dataDir + "/full-speed.bin", uintmax_t(2) << 30);
    const std::string torrent = m_home / "full-speed.torrent";
    ASSERT_TRUE(MakeTorrent(dataDir, torrent, 1 << 20));

    PlaceWindow(1200, 700);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    g_settings->SetInt(Setting::EnableIPFilter, 0);
    CView_TorrentList* list = frame->GetTaskList();
    // Three paused tasks, each of its own size (one piece each).
    const std::vector<std::pair<std::string, int64_t>> paused = {
        {"first-paused.bin", 4000}, {"second-paused.bin", 8000}, {"third-paused.bin", 12000}};
    AddTorrentParams options;
    options.silent = true;
    options.paused = true;
    options.target = m_home / "data";
    for (const auto& [name, length] : paused) {
        const std::string file = m_home / (name + ".torrent");
        std::ofstream(file, std::ios::binary) << uitest::TorrentBytes(name, length);
        ASSERT_TRUE(AddTorrent(file, options));
    }
    options.paused = false;
    options.target = m_home / "downloads/full-speed";
    ASSERT_TRUE(AddTorrent(torrent, options));
    ASSERT_TRUE(RunUntil([&] { return list->GetRowCount() == 4; }));
    std::map<std::string, std::string> sizes;  // name: its size cell
    for (int row = 0; row < 4; ++row) sizes[list->GetCellText(row, 0)] = list->GetCellText(row, 1);
    ASSERT_EQ(sizes.size(), 4u);

    CSeed seed(torrent, m_home / "seed", SettingInt<Setting::ListenPort>(), 32 << 20);
    ASSERT_TRUE(seed.IsStarted());
    const auto rate = [&](int row) {
        return std::atoi(list->GetCellText(row, kDownloadRateColumn).c_str());
    };
    const auto permille = [&](int row) {
        return ProgressCellPermille(list->GetCellText(row, kProgressColumn));
    };
    ASSERT_TRUE(RunUntil([&] { return rate(3) > 0 && permille(3) > 0; }, 90000))
        << list->GetCellText(3, kProgressColumn) << " " << list->GetCellText(3, kDownloadRateColumn)
        << " " << list->GetCellText(3, 9);
    EXPECT_LT(permille(3), 1000);
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("download_look_full_speed"));

    // Each row: its name's size, and a rate only where the download is.
    const auto expectOwnFigures = [&](const std::string& when, int downloadRow) {
        for (int row = 0; row < list->GetRowCount(); ++row) {
            const std::string name = list->GetCellText(row, 0);
            EXPECT_EQ(list->GetCellText(row, 1), sizes[name]) << when << ", row " << row;
            if (row == downloadRow) {
                EXPECT_EQ(name, "full-speed") << when;
            } else {
                EXPECT_NE(name, "full-speed") << when << ", row " << row;
                EXPECT_EQ(rate(row), 0) << when << ", row " << row << " (" << name << ")";
                EXPECT_EQ(list->GetCellText(row, 9), "Paused") << when << ", row " << row;
            }
        }
    };
    list->SelectTask(3);
    ASSERT_TRUE(list->OnCommand(CTaskListPresenter::kMoveUp));
    expectOwnFigures("right after Move Up", 2);
    // The moved task stays selected, in the window as in the list's logic.
    wxDataViewItemArray selected;
    list->GetSelections(selected);
    ASSERT_EQ(selected.size(), 1u);
    EXPECT_EQ(selected[0], list->GetRowItem(2));
    EXPECT_EQ(list->GetCellText(3, 0), "third-paused.bin");
    // Its own rate on its row again (a busy machine may pause the transfer
    // for a moment), and all the while the summary below is the moved
    // task's, never that of the task now on the row it left.
    CView_DetailList* details = frame->GetDetailList();
    std::string otherSummary;
    const auto watchSummary = [&] {
        const std::string torrent = details->GetCellText(0, 1);
        if (torrent.find("full-speed") == std::string::npos) otherSummary = torrent;
    };
    EXPECT_TRUE(RunUntil(
        [&] {
            watchSummary();
            return rate(2) > 0;
        },
        30000))
        << list->GetCellText(2, 9);
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("task_list_after_move_up"));
    watchSummary();  // as the screenshot shows it
    EXPECT_EQ(otherSummary, "");
    expectOwnFigures("after Move Up, drawn", 2);

    list->SelectTask(2);
    ASSERT_TRUE(list->OnCommand(CTaskListPresenter::kStop));
    ASSERT_TRUE(RunUntil(
        [&] {
            return list->GetCellText(2, 9) == "Stopped" && rate(2) == 0 &&
                   list->GetCellText(2, kTimeLeftColumn).empty();
        },
        20000))
        << list->GetCellText(2, 9) << " " << list->GetCellText(2, kDownloadRateColumn) << " "
        << list->GetCellText(2, kTimeLeftColumn);
    expectOwnFigures("after Stop", 2);
    const std::string progress = list->GetCellText(2, kProgressColumn);
    EXPECT_GT(permille(2), 0);
    RunFor(300);
    EXPECT_TRUE(uitest::TakeScreenshot("task_list_after_stop"));
    CloseApp(app);

    // The first frame of the next run: the moved order and the stopped
    // download's progress, as the last run left them.
    app = StartApp();
    list = app->GetFrame()->GetTaskList();
    ASSERT_EQ(list->GetRowCount(), 4);
    EXPECT_EQ(list->GetCellText(2, 0), "full-speed");
    EXPECT_EQ(list->GetCellText(2, 9), "Stopped");
    EXPECT_EQ(list->GetCellText(2, kProgressColumn), progress);
    EXPECT_EQ(rate(2), 0);
    const std::vector<std::string> order = {"first-paused.bin", "second-paused.bin", "full-speed",
                                            "third-paused.bin"};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(list->GetCellText(row, 0), order[size_t(row)]) << "row " << row;
        EXPECT_EQ(list->GetCellText(row, 1), sizes[order[size_t(row)]]) << "row " << row;
    }
    EXPECT_TRUE(uitest::TakeScreenshot("task_list_after_restart"));
    CloseApp(app);
}

}  // namespace
