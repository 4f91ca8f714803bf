/*
 * Drives CDetailListPresenter with a made-up task and checks the cells, redraw hints, menu state
 * and calls that come out. FakeSource answers from plain fields that a test sets, and notes bans,
 * priorities, saves and cleared peer keys as text in one list, so their order can be checked too.
 * FakeLauncher does the same for opened paths. A test picks a mode, fills the source, calls
 * Refresh and then reads the rows; a change in the source shows only after the next Refresh. The
 * Format functions are also tested directly, each on a single record.
 */
#include "shell/detail_list_presenter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include "core/language.h"
#include "core/string_utils.h"
#include "core/xml_document.h"
#include "engine/task_snapshot.h"
#include "storage/storage_fault.h"

namespace {

// inet_addr returns the address in network byte order, the form in which the tests fill
// address.ip. It expects valid dotted text, as a bad one gives INADDR_NONE instead of an error.
uint32_t Ip(const char* dotted) {
    return inet_addr(dotted);
}

// Five of ten bits missing gives "50.0%" in the progress cell. Tests change single fields from
// this starting point.
PeerRow Peer(const char* ip, bool connected = true) {
    PeerRow p;
    p.address.ip = Ip(ip);
    p.port = 6881;
    p.bits = 10;
    p.missingBits = 5;
    p.connected = connected;
    p.kind = connected ? PeerRow::kLocal : PeerRow::kNone;
    return p;
}

KnownAddressRow Known(const char* ip, int16_t failures = 0, bool inUse = false) {
    KnownAddressRow a;
    a.address.ip = Ip(ip);
    a.address.port = 7000;
    a.address.failures = failures;
    a.inUse = inUse;
    // dead is worked out once from the failures passed in. A test that changes address.failures
    // later has to set dead again.
    a.dead = a.address.IsDead();
    return a;
}

// The starting values describe a selected task that is stopped and incomplete, with empty lists.
// Setters are not needed, since tests write the fields directly.
class FakeSource : public IDetailListSource {
public:
    bool selection = true;
    bool task = true;
    int32_t index = 0;
    bool running = false;
    bool complete = false;
    bool hashChecking = false;
    bool hasPeers = true;
    int32_t maxPeers = 100;
    CXmlDocument document;
    std::vector<TrackerRow> trackers;
    std::vector<TaskFileInfo> files;
    TaskPeerRows peers;
    std::vector<std::string> calls;

    bool HasSelection() override { return selection; }
    int32_t GetSelectedIndex() override { return index; }
    bool HasTask() override { return task; }
    const CXmlDocument* GetDocument() override { return &document; }
    bool GetSnapshot(TaskSnapshot& s) override {
        s.ShowName = "task";
        return true;
    }
    std::string ExpandTask(const std::string& text, const TaskSnapshot& s) override {
        // Expands only a text that is exactly the placeholder; one with more around it comes back
        // unchanged.
        return text == "${T_NAME}" ? s.ShowName : text;
    }
    bool IsRunning() override { return running; }
    bool IsComplete() override { return complete; }
    bool GetTrackerRows(std::vector<TrackerRow>& rows) override {
        rows = trackers;
        return true;
    }
    bool GetFiles(std::vector<TaskFileInfo>& f) override {
        f = files;
        return true;
    }
    bool GetPeerRows(TaskPeerRows& rows) override {
        // False is a different answer from two empty lists: the first leaves the view without
        // rows, the second still gives the separator.
        if (!hasPeers) return false;
        rows = peers;
        return true;
    }
    int32_t GetMaxDisplayPeers() override { return maxPeers; }
    void BanPeerIp(uint32_t seconds, const PeerAddress& a) override {
        calls.push_back("ban " + std::to_string(seconds) + " " + Ipv4ToString(a.ip));
    }
    bool IsHashChecking() override { return hashChecking; }
    void SetFilePriority(int32_t file, int32_t priority) override {
        calls.push_back("priority " + std::to_string(file) + " " + std::to_string(priority));
    }
    void SaveStatus() override { calls.push_back("save"); }
    std::string GetDownloadFolder() override { return "/data/task"; }
    void ClearPeerKey() override { calls.push_back("clear-peer"); }
};

class FakeLauncher : public IPathLauncher {
public:
    std::vector<std::string> opened;
    void OpenPath(const std::string& path, const std::string& folder) override {
        // Joined with a bar so that an empty folder stays visible: opening a folder is noted as
        // "/data/task|".
        opened.push_back(path + "|" + folder);
    }
};

class DetailListPresenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Starts each test from the same language tables, whatever an earlier one loaded.
        ResetLanguageTablesForTest();
        // The tests' column and menu paths start at this root element. Tests that need content
        // load their own document over it.
        ASSERT_TRUE(source.document.LoadXml("<Varnowen/>"));
    }

    std::vector<std::string> Column(size_t c) const {
        std::vector<std::string> out;
        // A row may have fewer cells than the column asked for; it counts as an empty cell instead
        // of being read past its end.
        for (const auto& row : list.GetRows()) out.push_back(c < row.size() ? row[c] : "");
        return out;
    }

    FakeSource source;
    FakeLauncher launcher;
    // Declared last, so the source and launcher it is given exist before it and are destroyed
    // after it.
    CDetailListPresenter list{source, launcher};
};

}  // namespace

TEST_F(DetailListPresenterTest, ModeSwitchesNameTheColumnSets) {
    // SetMode returns two paths: where to save the columns being left and where to load the new
    // ones from. The first switch leaves no mode behind, so it has nothing to save.
    auto change = list.SetMode(CDetailListPresenter::kSummary);
    EXPECT_EQ(change.savePath, "");
    EXPECT_EQ(change.loadPath, "//Varnowen[0]/StatusList[0]/Abstract[0]");
    EXPECT_EQ(list.GetColumnCount(), 2);
    change = list.SetMode(CDetailListPresenter::kPeers);
    EXPECT_EQ(change.savePath, "//Varnowen[0]/StatusList[0]/Abstract[0]");
    EXPECT_EQ(change.loadPath, "//Varnowen[0]/StatusList[0]/PeerList[0]");
    EXPECT_EQ(list.GetColumnCount(), 11);
    // kReload is a request, not a mode: the current mode stays and its columns are loaded again.
    // The empty save path keeps the columns on screen from replacing the stored ones first.
    change = list.SetMode(CDetailListPresenter::kReload);
    EXPECT_EQ(change.savePath, "");
    EXPECT_EQ(change.loadPath, "//Varnowen[0]/StatusList[0]/PeerList[0]");
    EXPECT_EQ(list.GetMode(), CDetailListPresenter::kPeers);
    change = list.SetMode(CDetailListPresenter::kPeers);  // the same mode: nothing
    EXPECT_EQ(change.loadPath, "");
    // A number without a list of its own gives the common prefix alone.
    EXPECT_EQ(CDetailListPresenter::GetColumnsPath(9), "//Varnowen[0]/StatusList[0]/");
}

TEST_F(DetailListPresenterTest, SummaryHidesRunningRowsOfAStoppedTask) {
    // Each row is a pair, i for the name and v for the value, and the condition stands on both.
    // Running rows sit in the middle and at the end, so the test covers both moving up and cutting
    // off.
    ASSERT_TRUE(
        source.document.LoadXml("<Varnowen><StatusList><AbstractContent>"
                                "<i>Name:</i><v>${T_NAME}</v>"
                                "<i condition='running'>Peers:</i><v condition='running'>3</v>"
                                "<i>Size:</i><v>1 MB</v>"
                                "<i condition='running'>Rate:</i><v condition='running'>5</v>"
                                "</AbstractContent></StatusList></Varnowen>"));
    list.SetMode(CDetailListPresenter::kSummary);
    source.running = true;
    list.Refresh();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Name:", "Peers:", "Size:", "Rate:"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"task", "3", "1 MB", "5"}));
    // All four rows are new, so each is reported as changed.
    EXPECT_EQ(list.TakeChangedRows(), (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_TRUE(list.TakeCountChanged());
    list.Refresh();  // nothing changed: nothing to redraw
    EXPECT_TRUE(list.TakeChangedRows().empty());
    EXPECT_FALSE(list.TakeCountChanged());
    source.running = false;
    list.Refresh();  // the following rows move up; the last running row leaves none
    EXPECT_EQ(Column(0), (std::vector<std::string>{"Name:", "Size:"}));
    EXPECT_EQ(Column(1), (std::vector<std::string>{"task", "1 MB"}));
    // Row 0 reads as before, row 1 went from "Peers:" to "Size:", and rows 2 and 3 are gone. Lost
    // rows are not listed as changed; the count flag reports them.
    EXPECT_EQ(list.TakeChangedRows(), (std::vector<int32_t>{1}));
    EXPECT_TRUE(list.TakeCountChanged());

    list.SetSelectedRows({1});
    // The text copied is the value, not the name in the first column.
    EXPECT_EQ(list.GetCopyText(), std::optional<std::string>("1 MB"));
    EXPECT_EQ(list.GetPopupPath(), "//Varnowen[0]/AbstractPopUp[0]/*");
    source.task = false;  // the task is gone: no rows
    list.Refresh();
    EXPECT_TRUE(list.GetRows().empty());
    // Row 1 was selected but no longer exists. The answer is no text at all, which a caller can
    // tell from an empty one.
    EXPECT_EQ(list.GetCopyText(), std::nullopt);
}

TEST_F(DetailListPresenterTest, TrackerRows) {
    // The four rows differ in the fields that pick the status cell: a countdown of -1, a non-zero
    // second field, a false flag, and a plain countdown.
    TrackerRow head{"http://a/announce", 0, 2, -1, true, 0, "Tracker Connected!"};
    TrackerRow backup{"http://b/announce", 1, 2, 30, true, 0, ""};
    TrackerRow dead{"http://c/announce", 2, 2, 30, false, 0, ""};
    TrackerRow timed{"udp://d:80", 0, 0, 3725, true, 0, ""};
    EXPECT_EQ(FormatTrackerRow(head), (std::vector<std::string>{"http://a/announce", "2", "STOPPED",
                                                                "Tracker Connected!"}));
    // A non-zero second field gives the "Q:" prefix and "waiting" in place of the 30 seconds. With
    // the flag false, the dead row says STOPPED although its countdown is 30 too.
    EXPECT_EQ(FormatTrackerRow(backup)[1], "Q:2");
    EXPECT_EQ(FormatTrackerRow(backup)[2], "waiting");
    EXPECT_EQ(FormatTrackerRow(dead)[2], "STOPPED");
    // 3725 seconds are one hour (3600), two minutes (120) and five seconds.
    EXPECT_EQ(FormatTrackerRow(timed)[2], "01:02:05");
    const time_t when = 1700000000;
    TrackerRow message{"x", 0, 0, 0, true, when, "ok"};
    // A non-zero time is put before the message, while the head row above, with time 0, shows the
    // message alone. FormatTimeOfDay builds the expected text, so the machine's time zone does not
    // matter.
    EXPECT_EQ(FormatTrackerRow(message)[3], FormatTimeOfDay(when) + ": ok");

    source.trackers = {head, backup};
    list.SetMode(CDetailListPresenter::kTrackers);
    list.Refresh();
    EXPECT_EQ(Column(2), (std::vector<std::string>{"STOPPED", "waiting"}));
}

TEST_F(DetailListPresenterTest, FileRowsAndTheirMenu) {
    TaskFileInfo done;
    done.path = "/data/task/a.bin";
    done.currentName = "a.bin";
    done.size = 2048;
    // Progress is in thousandths, so 1000 is a complete file and the 300 below is 30 percent.
    done.progress = 1000;
    done.priority = 1;
    TaskFileInfo banned;
    // A priority of -1 means banned. It wins over the progress, which shows as "--" although 300
    // is set.
    banned.priority = -1;
    banned.progress = 300;
    banned.currentName = "b.bin.!vn";
    TaskFileInfo full;
    // A full disk has a text of its own; the other error below shows the errorText it came with.
    full.errorCode = StorageFault::kDiskFull;
    TaskFileInfo other;
    other.errorCode = StorageFault::kAccessDenied;
    other.errorText = "Access denied";
    TaskFileInfo reading;
    reading.open = true;
    reading.readOnly = true;

    // A complete file shows "-" instead of its priority. The priority of 1 is still there, as the
    // mark on kPriorityHigh shows further down.
    EXPECT_EQ(FormatFileRow(done)[0], "-");
    EXPECT_EQ(FormatFileRow(done)[1], FormatPermille(1000));
    EXPECT_EQ(FormatFileRow(banned)[0], LanguageText(TextKey::FileInfo_Banned));
    EXPECT_EQ(FormatFileRow(banned)[1], "--");
    EXPECT_EQ(FormatFileRow(banned)[2], "b.bin.!vn");
    EXPECT_EQ(FormatFileRow(full)[4],
              LanguageText(TextKey::FileInfo_Error) + LanguageText(TextKey::FileInfo_DiskFull));
    EXPECT_EQ(FormatFileRow(other)[4], LanguageText(TextKey::FileInfo_Error) + "Access denied");
    EXPECT_EQ(FormatFileRow(reading)[4], LanguageText(TextKey::FileInfo_Read));

    source.files = {done, banned};
    list.SetMode(CDetailListPresenter::kFiles);
    list.Refresh();
    ASSERT_EQ(list.GetRows().size(), 2u);
    list.SetSelectedRows({0});
    EXPECT_EQ(list.GetPopupPath(), "//Varnowen[0]/FileListPopUp[0]/*");
    EXPECT_EQ(list.IsEnabled(CDetailListPresenter::kOpenFile), true);
    EXPECT_EQ(list.GetDefaultCommand(), CDetailListPresenter::kOpenFile);
    EXPECT_TRUE(list.IsChecked(CDetailListPresenter::kPriorityHigh));
    EXPECT_FALSE(list.IsChecked(CDetailListPresenter::kPriorityNormal));
    // The popup carries the mark on the file's priority only.
    XmlMenuItemMap items = {{"PriorityVeryHigh", {"", 0, CDetailListPresenter::kPriorityVeryHigh}},
                            {"PriorityHigh", {"", 0, CDetailListPresenter::kPriorityHigh}},
                            {"PriorityNormal", {"", 0, CDetailListPresenter::kPriorityNormal}},
                            {"OpenDir", {"", 0, CDetailListPresenter::kOpenDir}}};
    // The items are changed in place. Entries that are not the file's priority, kOpenDir among
    // them, must keep their flags of 0.
    list.MarkCheckedItems(items);
    for (const auto& [name, entry] : items)
        EXPECT_EQ(entry.flags, name == "PriorityHigh" ? kMenuChecked : 0u) << name;
    // A double click runs the default command, which is kOpenFile for a complete file. It passes
    // the file and its folder, while kOpenDir passes the folder as the path and leaves the second
    // argument empty.
    list.OnDoubleClick();
    list.OnCommand(CDetailListPresenter::kOpenDir);
    EXPECT_EQ(launcher.opened,
              (std::vector<std::string>{"/data/task/a.bin|/data/task", "/data/task|"}));

    list.SetSelectedRows({1});  // not complete: not opened
    EXPECT_EQ(list.IsEnabled(CDetailListPresenter::kOpenFile), false);
    EXPECT_EQ(list.GetDefaultCommand(), 0);
    // The command is sent although it is disabled, as a shortcut key might do. OnCommand has to
    // check for itself, so the count stays at the two earlier calls.
    list.OnCommand(CDetailListPresenter::kOpenFile);
    EXPECT_EQ(launcher.opened.size(), 2u);

    list.SetSelectedRows({0, 1});
    list.OnCommand(CDetailListPresenter::kPriorityVeryHigh);
    // calls has not been cleared in this test yet, so "clear-peer" is in it as well. Each selected
    // row gets its own priority call, in row order, and one save follows for all of them.
    EXPECT_EQ(source.calls,
              (std::vector<std::string>{"clear-peer", "priority 0 2", "priority 1 2", "save"}));
    source.calls.clear();
    source.hashChecking = true;  // nothing changes, the status is still written
    list.OnCommand(CDetailListPresenter::kPriorityBanned);
    EXPECT_EQ(source.calls, (std::vector<std::string>{"save"}));
}

TEST_F(DetailListPresenterTest, PeerCells) {
    PeerRow p = Peer("10.0.0.1");
    p.peerChoking = false;
    p.amChoking = false;
    p.amInterested = true;
    p.outstandingRequests = 5;
    p.uploading = true;
    p.queuedRequests = 3;
    // Rates and amounts are divided by 1024 and cut, not rounded: 3000 gives 2, and the 1023 bytes
    // uploaded give "0 KB".
    p.downloadRate = 3000;
    p.uploadRate = 2048;
    p.peerDownloadRate = 10240;
    p.downloaded = (uint64_t(5) << 40) + 2048;  // past 32 bits of KB
    p.uploaded = 1023;
    p.client = "Client 1.0";
    p.errors = 2;
    std::vector<std::string> c = FormatPeerRow(p, false);
    EXPECT_EQ(c[0], "10.0.0.1:6881");
    EXPECT_EQ(c[1], "50.0%");
    EXPECT_EQ(c[2], "2KB/s");
    EXPECT_EQ(c[3], "2KB/s");
    // The expected number is 5368709122, above the 4294967295 that 32 bits can hold. A narrower
    // type anywhere on the way would show a much smaller amount.
    EXPECT_EQ(c[4], std::to_string((uint64_t(5) << 30) + 2) + " KB");
    EXPECT_EQ(c[5], "0 KB");
    EXPECT_EQ(c[6], LanguageText(TextKey::PeerInfo_Local));
    EXPECT_EQ(c[7], "10 KB/s");
    EXPECT_EQ(c[8], "Client 1.0");
    EXPECT_EQ(c[9], "2");
    // Reads as four parts: D, U, then d with the five outstanding requests and u with the three
    // queued ones. The seed below has none of the flags set, so underscores take the letters'
    // places and both numbers are 0.
    EXPECT_EQ(c[10], "DUd5u3");
    EXPECT_EQ(FormatPeerRow(p, true)[2], "");  // a complete task takes nothing

    PeerRow seed = Peer("10.0.0.2");
    // No missing bits makes the peer a seed. Its upload cell is then empty even with a rate of
    // 4096 set.
    seed.missingBits = 0;
    seed.uploadRate = 4096;
    EXPECT_EQ(FormatPeerRow(seed, false)[1], "100.0%");
    EXPECT_EQ(FormatPeerRow(seed, false)[3], "");  // a seed takes nothing from us
    EXPECT_EQ(FormatPeerRow(seed, false)[10],
              "__"
              "_0_0");
    PeerRow empty = Peer("10.0.0.3");
    empty.missingBits = 10;
    EXPECT_EQ(FormatPeerRow(empty, false)[1], "0.0%");
    PeerRow noBits = Peer("10.0.0.4");
    // With no bits at all the share cannot be worked out by division. The row counts as complete,
    // since nothing is missing.
    noBits.bits = 0;
    noBits.missingBits = 0;
    EXPECT_EQ(FormatPeerRow(noBits, false)[1], "100.0%");

    PeerRow connecting = Peer("10.0.0.5", false);
    // A rate is set on purpose: without a connection it must not show. The last cell then holds
    // the disconnected text and the error count, here 0.
    connecting.downloadRate = 5000;
    c = FormatPeerRow(connecting, false);
    EXPECT_EQ(c[2], "");
    EXPECT_EQ(c[6], "");
    EXPECT_EQ(c[10], LanguageText(TextKey::PeerInfo_DisConnected) + "0");

    // A known address fills the same columns as a peer. Its failures stand where a peer has its
    // errors, and progress stays empty because nothing is known about it.
    KnownAddressRow a = Known("10.0.0.9", 2);
    a.address.down = 4096;
    c = FormatAddressRow(a);
    EXPECT_EQ(c[0], "10.0.0.9:7000");
    EXPECT_EQ(c[1], "");
    EXPECT_EQ(c[4], "4 KB");
    EXPECT_EQ(c[10], LanguageText(TextKey::PeerInfo_DisConnected) + "2");
}

TEST_F(DetailListPresenterTest, PeerRowsAndTheirLimit) {
    list.SetMode(CDetailListPresenter::kPeers);
    source.hasPeers = false;  // not running: empty
    list.Refresh();
    EXPECT_TRUE(list.GetRows().empty());

    source.hasPeers = true;  // no peers: the separator alone
    list.Refresh();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"-----"}));

    for (const char* ip : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}) {
        source.peers.peers.push_back(Peer(ip));
    }
    // One address in use, one with three failures and one that is fine; only the last may appear.
    source.peers.known = {Known("10.0.1.1", 0, true), Known("10.0.1.2", 3), Known("10.0.1.3")};
    list.Refresh();
    // An address in use and one that failed more than twice get no row.
    EXPECT_EQ(Column(0).back(), "10.0.1.3:7000");
    // Five peers, the separator and one address make seven.
    EXPECT_EQ(list.GetRows().size(), 7u);

    // The limit covers peers and addresses together. The two peers use it up, so the single
    // address left over is replaced by a "more" line of its own.
    source.maxPeers = 2;
    list.Refresh();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"10.0.0.1:6881", "10.0.0.2:6881",
                                                   "...and more...", "-----", "...and more..."}));
    EXPECT_EQ(list.GetRows()[2][10], "");  // the reused row keeps nothing of its peer

    // With no room at all, each part still says that it has something to show.
    source.maxPeers = 0;
    list.Refresh();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"...and more...", "-----", "...and more..."}));
    // Without addresses nothing was left out below the separator, so the second "more" line goes.
    source.peers.known.clear();
    list.Refresh();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"...and more...", "-----"}));
}

// A seed listed with its port has no second row "ip:0" from the record its
// incoming link made before the port was known; other addresses keep theirs.
TEST_F(DetailListPresenterTest, AListedPeerHasNoSecondAddressRow) {
    list.SetMode(CDetailListPresenter::kPeers);
    PeerRow seed = Peer("127.0.0.3");
    // Only the peer id is taken from the built address; the listed port comes from p.port, which
    // Peer sets to 6881.
    seed.address.peerId = MakePeerAddress("-LT2080-abcdefghijkl", "127.0.0.3", 0).peerId;
    source.peers.peers = {seed};
    KnownAddressRow noPort = Known("127.0.0.3");  // no id: the handshake had none yet
    noPort.address.port = 0;
    KnownAddressRow sameId = Known("127.0.0.3");
    sameId.address.port = 0;
    sameId.address.peerId = seed.address.peerId;
    KnownAddressRow otherPeer = Known("127.0.0.3");  // another client behind that address
    otherPeer.address.port = 7001;
    KnownAddressRow elsewhere = Known("127.0.0.4");
    elsewhere.address.port = 0;
    // The first two share the listed peer's address and have port 0, so they are dropped, with or
    // without an id. A real port of its own keeps the third, and a different address keeps the
    // fourth.
    source.peers.known = {noPort, sameId, otherPeer, elsewhere};
    list.Refresh();
    EXPECT_EQ(Column(0), (std::vector<std::string>{"127.0.0.3:6881", "-----", "127.0.0.3:7001",
                                                   "127.0.0.4:0"}));
}

TEST_F(DetailListPresenterTest, PeerViewFreezesWhileTheUserWorksWithIt) {
    list.SetMode(CDetailListPresenter::kPeers);
    source.peers.peers = {Peer("10.0.0.1"), Peer("10.0.0.2")};
    list.Refresh();
    list.SetSelectedRows({0, 1});
    // Selections are row numbers. If rows moved while peers are selected, a command could reach a
    // different peer, so the rows are held.
    EXPECT_TRUE(list.IsHeld());
    source.peers.peers.push_back(Peer("10.0.0.3"));
    list.Refresh();
    EXPECT_EQ(list.GetRows().size(), 3u);  // frozen: peers, separator
    list.SetSelectedRows({0});
    list.SetMenuOpen(true);
    list.Refresh();
    EXPECT_EQ(list.GetRows().size(), 3u);  // frozen while the menu is open
    source.index = 1;                      // another task ends the hold
    list.Refresh();
    EXPECT_EQ(list.GetRows().size(), 3u);  // ...but an open menu still keeps the rows
    // The hold ended with the change of task, so the open menu was the last thing keeping the old
    // rows. Three peers and the separator now make four.
    list.SetMenuOpen(false);
    list.Refresh();
    EXPECT_EQ(list.GetRows().size(), 4u);
}

TEST_F(DetailListPresenterTest, BanOnPeerRowsOnly) {
    list.SetMode(CDetailListPresenter::kPeers);
    source.peers.peers = {Peer("10.0.0.1"), Peer("10.0.0.2")};
    source.peers.known = {Known("10.0.1.1")};
    list.Refresh();
    // Drops what the setup above may have noted, so that later checks see only the calls caused by
    // commands.
    source.calls.clear();

    // Rows 0 and 1 are peers, 2 is the separator and 3 is the known address. The last two have no
    // peer behind them, so a ban does nothing.
    list.SetSelectedRows({2});  // the separator
    EXPECT_EQ(list.GetPopupPath(), "");
    list.OnCommand(CDetailListPresenter::kBan1h);
    list.SetSelectedRows({3});  // an address row
    list.OnCommand(CDetailListPresenter::kBan1h);
    EXPECT_TRUE(source.calls.empty());

    // One peer in a mixed selection is enough for the menu. The ban of 300 seconds goes to that
    // peer alone, and its row leaves the selection while the separator stays selected.
    list.SetSelectedRows({1, 2});
    EXPECT_EQ(list.GetPopupPath(), "//Varnowen[0]/PeerListPopUp[0]/*");
    list.OnCommand(CDetailListPresenter::kBan5m);
    EXPECT_EQ(source.calls, (std::vector<std::string>{"ban 300 10.0.0.2"}));
    EXPECT_EQ(list.GetSelectedRows(), (std::vector<int32_t>{2}));

    source.calls.clear();
    list.SetSelectedRows({0, 1});
    list.OnCommand(CDetailListPresenter::kBan24h);
    EXPECT_EQ(source.calls, (std::vector<std::string>{"ban 86400 10.0.0.1", "ban 86400 10.0.0.2"}));
    // With both banned peers out of the selection nothing is selected, so the hold ends and the
    // next Refresh can show the new state.
    EXPECT_TRUE(list.GetSelectedRows().empty());
    EXPECT_FALSE(list.IsHeld());
}
