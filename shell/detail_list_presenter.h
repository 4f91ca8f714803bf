#pragma once
// The detail list's logic without its window: the rows of the selected
// task's summary, trackers, files or peers (cells in the column order of the
// mode's column set), the peer view's freeze while the user works with it,
// the context menus' enablers and the commands behind them.
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/task_rows.h"
#include "storage/task_storage.h"
#include "shell/xml_menu.h"

class CXmlDocument;
struct TaskSnapshot;

// One announce URL as the tracker view shows it.
struct TrackerRow {
    std::string url;
    int32_t indexInTier = 0;     // 0 for the head URL
    int32_t failures = 0;        // the tier's
    int32_t secondsToNext = -1;  // the tier's; negative while idle
    bool usable = false;
    time_t messageTime = 0;
    std::string message;
};

// What the list reads of the selected task and does to it. The engine's
// version works on the task at UiSelection's row of the current list.
class IDetailListSource {
public:
    virtual ~IDetailListSource() = default;
    virtual bool HasSelection() = 0;
    virtual int32_t GetSelectedIndex() = 0;
    // The selected task exists (its status file is read once).
    virtual bool HasTask() = 0;
    virtual const CXmlDocument* GetDocument() = 0;
    virtual bool GetSnapshot(TaskSnapshot& snapshot) = 0;
    virtual std::string ExpandTask(const std::string& text, const TaskSnapshot& snapshot) = 0;
    virtual bool IsRunning() = 0;
    virtual bool IsComplete() = 0;
    // Visible tiers only, URL by URL.
    virtual bool GetTrackerRows(std::vector<TrackerRow>& rows) = 0;
    virtual bool GetFiles(std::vector<TaskFileInfo>& files) = 0;
    // False without a peer manager.
    virtual bool GetPeerRows(TaskPeerRows& rows) = 0;
    virtual int32_t GetMaxDisplayPeers() = 0;
    virtual void BanPeerIp(uint32_t seconds, const PeerAddress& address) = 0;
    virtual bool IsHashChecking() = 0;
    // One file's priority, with the peers' requests following it.
    virtual void SetFilePriority(int32_t file, int32_t priority) = 0;
    virtual void SaveStatus() = 0;
    virtual std::string GetDownloadFolder() = 0;
    virtual void ClearPeerKey() = 0;
};

class CEngineDetailListSource : public IDetailListSource {
public:
    bool HasSelection() override;
    int32_t GetSelectedIndex() override;
    bool HasTask() override;
    const CXmlDocument* GetDocument() override;
    bool GetSnapshot(TaskSnapshot& snapshot) override;
    std::string ExpandTask(const std::string& text, const TaskSnapshot& snapshot) override;
    bool IsRunning() override;
    bool IsComplete() override;
    bool GetTrackerRows(std::vector<TrackerRow>& rows) override;
    bool GetFiles(std::vector<TaskFileInfo>& files) override;
    bool GetPeerRows(TaskPeerRows& rows) override;
    int32_t GetMaxDisplayPeers() override;
    void BanPeerIp(uint32_t seconds, const PeerAddress& address) override;
    bool IsHashChecking() override;
    void SetFilePriority(int32_t file, int32_t priority) override;
    void SaveStatus() override;
    std::string GetDownloadFolder() override;
    void ClearPeerKey() override;
};

// Opens a local file or folder in the user's application (the launcher).
class IPathLauncher {
public:
    virtual ~IPathLauncher() = default;
    virtual void OpenPath(const std::string& path, const std::string& workingFolder) = 0;
};

class CDetailListPresenter {
public:
    enum Mode : int32_t {
        kNone = 0,
        kPeers = 1,
        kTrackers = 2,
        kFiles = 3,
        kSummary = 4,
        kReload = 5
    };
    enum Command : int32_t {
        kOpenDir = 32783,
        kOpenFile = 32784,
        kPriorityVeryHigh = 32830,
        kPriorityHigh = 32831,
        kPriorityNormal = 32832,
        kPriorityBanned = 32833,
        kBan5m = 32840,
        kBan1h = 32841,
        kBan24h = 32842,
        kCopy = 33315,
    };
    static constexpr const char* kMoreRows = "...and more...";
    static constexpr const char* kSeparator = "-----";

    CDetailListPresenter(IDetailListSource& source, IPathLauncher& launcher);

    // The column set of a mode; the bare prefix for another value.
    static std::string GetColumnsPath(int32_t mode);

    // What a mode switch asks of the column layouts: the set to write back
    // (empty: none) and the set to load (empty: none).
    struct ModeSwitch {
        std::string savePath;
        std::string loadPath;
    };
    // 1 to 4 switches; 5 reloads the current mode's columns.
    ModeSwitch SetMode(int32_t mode);
    int32_t GetMode() const { return m_mode; }
    // The number of columns of the loaded set (the summary fills that many
    // cells per row); each mode starts with its built-in count.
    void SetColumnCount(int32_t count) { m_columns = count; }
    int32_t GetColumnCount() const { return m_columns; }

    // The refresh; the rows stay as they were on every path that says so.
    void Refresh();
    const std::vector<std::vector<std::string>>& GetRows() const { return m_rows; }
    // The rows whose cells changed since the last call, ascending, and
    // whether rows were added or removed; the window redraws only those.
    std::vector<int32_t> TakeChangedRows();
    bool TakeCountChanged();

    // Rows selected in the window, ascending.
    void SetSelectedRows(const std::vector<int32_t>& rows);
    const std::vector<int32_t>& GetSelectedRows() const { return m_selected; }
    bool IsHeld() const { return m_multiHold; }
    // Set for the time a context menu is tracked.
    void SetMenuOpen(bool open) { m_menuOpen = open; }

    // The element path of the context menu for the selection; empty: no menu.
    std::string GetPopupPath();
    std::optional<bool> IsEnabled(int32_t command);
    bool IsChecked(int32_t command);
    // The popup's items with the check mark on the current file priority.
    void MarkCheckedItems(XmlMenuItemMap& items);
    // The menu's default item; 0 for none.
    int32_t GetDefaultCommand();

    // Runs a command of the menus; false for none of this list's (Copy is
    // the window's: it puts GetCopyText on the clipboard).
    bool OnCommand(int32_t command);
    void OnDoubleClick();
    // The text Copy puts on the clipboard; nullopt without a selected row.
    std::optional<std::string> GetCopyText() const;
    // The file of the first selected row in file mode.
    std::optional<TaskFileInfo> GetSelectedFile();

private:
    void SetCell(size_t row, size_t column, const std::string& text);
    void FillSummary();
    void FillTrackers();
    void FillFiles();
    void FillPeers();
    void Truncate(size_t rows);
    void OpenFile();
    void SetFilePriority(int32_t priority);
    void BanPeers(uint32_t seconds);

    IDetailListSource& m_source;
    IPathLauncher& m_launcher;
    int32_t m_mode = kNone;
    int32_t m_columns = 0;
    bool m_menuOpen = false;
    bool m_multiHold = false;
    int32_t m_lastIndex = -1;
    std::vector<PeerAddress> m_rowAddresses;
    std::vector<std::vector<std::string>> m_rows;
    std::vector<int32_t> m_selected;
    std::vector<bool> m_changed;  // per row
    bool m_countChanged = false;
};

// The cells of the peer view (pure, for the table tests).
std::vector<std::string> FormatPeerRow(const PeerRow& peer, bool taskComplete);
std::vector<std::string> FormatAddressRow(const KnownAddressRow& address);
std::string FormatLinkState(const PeerRow& peer);
std::vector<std::string> FormatFileRow(const TaskFileInfo& file);
std::vector<std::string> FormatTrackerRow(const TrackerRow& row);
