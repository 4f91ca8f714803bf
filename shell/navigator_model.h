#pragma once
// The two navigator trees without their tree controls. The main navigator
// picks the task list's category or a catalog of the seeding tasks, opens its
// favourite addresses and takes tasks dropped on catalogs; the detail
// navigator picks what the lower right pane shows and counts the chat room's
// members. Items are records in insertion order; the window's tree items
// carry their record's index.
#include <cstdint>
#include <string>
#include <vector>

#include "shell/pane_kind.h"

class CXmlDocument;

struct NavigatorItem {
    std::string name;  // the element name
    std::string display;
    std::string type;  // "queue", "catalog", "url", "torrent_url", "view"
    std::string value;
    std::string infotip;
    int32_t icon = 0;
    bool expand = false;  // the "expend" attribute
    int32_t parent = -1;  // record index; -1 at the root
};

// Appends the elements under `path` (children recursively) to the records,
// under `parent`.
void LoadNavigatorItems(const CXmlDocument* document, const std::string& path, int32_t parent,
                        std::vector<NavigatorItem>& items);

// The tip of an item: its infotip, else its text.
std::string NavigatorTip(const NavigatorItem& item);

// Writes a tree's width as the `size` of its element; false when the
// document or the element is missing.
bool SaveNavigatorWidth(CXmlDocument* document, const std::string& elementPath, int32_t width);

// What the main navigator drives.
class IMainNavigatorHost {
public:
    virtual ~IMainNavigatorHost() = default;
    virtual bool HasTaskManager() = 0;
    virtual int32_t GetCurrentCategory() = 0;
    // Sets the task manager's category and marks every row for redrawing.
    virtual void SetCategory(int32_t category) = 0;
    // The upper pane shows the task list.
    virtual void ShowTaskList() = 0;
    virtual void PostUpdateAllViews() = 0;
    virtual void OpenAddress(const std::string& url) = 0;
    virtual void FetchTorrentUrl(const std::string& url) = 0;
};

class CMainNavigatorModel {
public:
    static constexpr const char* kWidthPath = "//Varnowen[0]/LeftTree[0]";

    explicit CMainNavigatorModel(IMainNavigatorHost& host) : m_host(host) {}

    // Rebuilds the records: the layout document's items, the favourites of
    // the user's and then the language's document, the user's catalogs under
    // "Seed" with the layout document's texts for them. Null documents add
    // nothing; without the favourites holder (`favourites` false) there are
    // no favourite or catalog items.
    void Fill(const CXmlDocument* layout, bool favourites, const CXmlDocument* userFavourites,
              const CXmlDocument* languageFavourites);
    const std::vector<NavigatorItem>& GetItems() const { return m_items; }
    // The item the fill selects (record 0; -1 when empty) and those it expands.
    int32_t GetInitialSelection() const { return m_items.empty() ? -1 : 0; }
    std::vector<int32_t> GetExpandedItems() const;

    void OnSelect(int32_t item);
    void OnActivate(int32_t item);

    bool AcceptsCatalog(const std::string& catalog) const;
    bool IsDropTarget(int32_t item) const;
    std::string GetCatalogName(int32_t item) const;
    const std::string& GetCatalogFilter() const { return m_catalogFilter; }

private:
    const NavigatorItem* Item(int32_t item) const;

    IMainNavigatorHost& m_host;
    std::vector<NavigatorItem> m_items;
    std::string m_catalogFilter;
};

// What the detail navigator drives: the lower right pane and its views.
class IDetailNavigatorHost {
public:
    virtual ~IDetailNavigatorHost() = default;
    virtual bool HasDetailList() = 0;
    // The log pane, the detail list or the chat.
    virtual PaneKind GetPaneKind() = 0;
    // Shows alternative 0 (log), 1 (detail list) or 2 (chat) and sets the kind.
    virtual void ShowLowerPane(int32_t alternative, PaneKind kind) = 0;
    virtual void SetDetailMode(int32_t mode) = 0;
    virtual void RefreshDetailList() = 0;
    virtual void RefreshChat() = 0;
    // 5 log, 6 statistics; a change forgets that mode's last text.
    virtual void SetEditMode(int32_t mode) = 0;
    virtual void RefreshEdit() = 0;
};

class CDetailNavigatorModel {
public:
    static constexpr const char* kWidthPath = "//Varnowen[0]/StatusLeftTree[0]";

    explicit CDetailNavigatorModel(IDetailNavigatorHost& host) : m_host(host) {}

    void Fill(const CXmlDocument* layout);
    const std::vector<NavigatorItem>& GetItems() const { return m_items; }
    void OnSelect(int32_t item);

    // The chat room's member count of the selected task; true when the Chat
    // item's text and image changed (read them with GetItemText/GetItemIcon).
    bool UpdateChatMembers(int32_t members);
    std::string GetItemText(int32_t item) const;
    int32_t GetItemIcon(int32_t item) const;

private:
    int32_t FindChat() const;

    IDetailNavigatorHost& m_host;
    std::vector<NavigatorItem> m_items;
    int32_t m_members = -1;
};
