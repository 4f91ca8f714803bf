// ctest-labels: gui
// ctest-timeout: 180
// A download under way as the user sees it: a libtorrent seed on loopback,
// held to a slow rate so the download lasts, gives the task its bytes; the
// task's row shows its progress bar and rates, the status bar the totals, and
// the detail pane the seed in the peer list.
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>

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
class CSeed {
public:
    CSeed(const std::string& torrent, const std::string& saveDir, int port) {
        const std::string command = std::string(kPython) + " " + Script() + " seed '" + torrent +
                                    "' '" + saveDir + "' " + std::to_string(port) + " " +
                                    std::to_string(kSeedRate) + " >/dev/null 2>&1";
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

class DownloadLookTest : public uitest::MainFrameTest {};

TEST_F(DownloadLookTest, DownloadUnderWayAndItsPeer) {
    if (!testsupport::HasPythonModule("libtorrent"))
        HALVERN_SKIP_OR_FAIL("python3-libtorrent is not installed");
    const std::string dataDir = m_home / "seed/look-download";
    std::filesystem::create_directories(dataDir);
    WriteData(dataDir + "/look-download.bin");
    const std::string torrent = m_home / "look-download.torrent";
    ASSERT_EQ(std::system((std::string(kPython) + " " + Script() + " make '" + dataDir + "' '" +
                           torrent + "' 65536")
                              .c_str()),
              0);

    PlaceWindow(1100, 700);
    auto app = StartApp();
    CMainFrame* frame = app->GetFrame();
    // No filter file comes with a test profile: loopback peers are let in.
    g_settings->SetInt(Setting::EnableIPFilter, 0);
    AddTorrentParams options;
    options.silent = true;
    options.target = m_home / "downloads/look-download";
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
    const int32_t permille = ProgressCellPermille(list->GetCellText(0, kProgressColumn));
    const int64_t left = int64_t(kDataBytes) * (1000 - permille) / 1000;
    const int64_t shown = Seconds(list->GetCellText(0, kTimeLeftColumn));
    EXPECT_GT(shown, 0);
    EXPECT_LE(shown, 3 * left / kSeedRate) << list->GetCellText(0, kTimeLeftColumn);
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

}  // namespace
