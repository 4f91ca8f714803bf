/*
 * Builds the main menu, the tray menu, the Delete drop-down and the web links menu, and compares
 * captions, command ids and flags. The builders take no language argument: they read the global
 * g_language, which the fixture points at its own loaded object and clears afterwards. A test may
 * redirect that pointer to see what the builders return without texts. The shortcut hints are
 * tested without the fixture, since they need only the hint text.
 */
#include "shell/main_menu.h"

#include <gtest/gtest.h>

#include "core/language.h"
#include "shell/command_ids.h"
#include "shell/task_list_presenter.h"
#include "shell/web_links.h"
#include "tests/support/env_guard.h"
#include "tests/support/temp_dir.h"

namespace {

// Lists one level only; a sub-menu appears as its caption and its items need a call of their own.
// Separators become "-", so they keep their place and the indexes match those of the items.
std::vector<std::string> Captions(const std::vector<MenuItem>& items) {
    std::vector<std::string> out;
    for (const MenuItem& item : items) {
        if (item.kind == MenuItem::Kind::kSeparator)
            out.push_back("-");
        else
            out.push_back(item.caption);
    }
    return out;
}

class MainMenuTest : public ::testing::Test {
protected:
    MainMenuTest() {
        m_env.Set("HALVERN_HOME", m_dir.Path().c_str());
        m_language.ScanLanguageFiles();
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // load is recorded and the test still runs.
        EXPECT_TRUE(m_language.Load(""));
        g_language = &m_language;
    }
    ~MainMenuTest() override {
        // The destructor's body runs before m_language is destroyed, so the global never points at
        // a dead object.
        g_language = nullptr;
        ResetLanguageTablesForTest();
    }

    // Members are destroyed in reverse order, so the directory outlives both the environment guard
    // and the language object.
    testsupport::CTempDir m_dir{"halvern-menu"};
    testsupport::CEnvGuard m_env;
    CLanguage m_language;
};

TEST_F(MainMenuTest, BuiltInMainMenu) {
    std::optional<MenuModel> bar = BuildMainMenu();
    ASSERT_TRUE(bar);
    EXPECT_EQ(Captions(bar->items),
              (std::vector<std::string>{"&File", "&View", "&Options", "&Help"}));
    const MenuItem& file = bar->items[0];
    EXPECT_EQ(Captions(file.items),
              (std::vector<std::string>{"&Open Torrent...", "&Create Torrent...", "-", "E&xit"}));
    EXPECT_EQ(file.items[0].shortcut, "(Ctrl+O)");
    // Index 3, not 2: the separator before Exit counts as an item.
    EXPECT_EQ(file.items[3].commandId, kCmdExitApp);
    // Favorite has no command here, nor have Help, Tips, FAQ and ChangeLog.
    EXPECT_EQ(Captions(bar->items[1].items), (std::vector<std::string>{"&Toolbar", "&Status"}));
    // Each View item shows whether its part is shown: a check item.
    for (const MenuItem& item : bar->items[1].items)
        EXPECT_TRUE(item.flags & kMenuCheckItem) << item.caption;
    EXPECT_EQ(Captions(bar->items[3].items),
              (std::vector<std::string>{"&Forums", "-", "&Homepage", "&About Halvern..."}));
    // The Language sub-menu right after Preferences.
    const MenuItem& options = bar->items[2];
    ASSERT_EQ(options.items.size(), 2u);
    EXPECT_EQ(options.items[0].commandId, kCmdOptions);
    EXPECT_EQ(options.items[1].caption, "Language");
    ASSERT_FALSE(options.items[1].items.empty());
    EXPECT_EQ(options.items[1].items[0].caption, "English");
    EXPECT_GE(options.items[1].items[0].commandId, kLanguageMenuFirstId);
}

// The text shown comes from the key binding, not from the hint: "ctrl+o" comes out as "Ctrl+O",
// and brackets are dropped even when the closing one is missing. A hint whose key is not bound
// gives an empty text, so the menu does not promise a key that does nothing.
TEST(MainMenuAccelerators, HintsOfBoundKeysOnly) {
    const struct {
        const char* hint;
        const char* shown;
    } cases[] = {
        {"(Ctrl+O)", "Ctrl+O"},
        {"(Ctrl+P)", "Ctrl+P"},
        {"ctrl+o", "Ctrl+O"},
        {"(Ctrl+M)", ""},  // the maker has no key
        {"", ""},
        {"(Ctrl+O", "Ctrl+O"},
        {"(Alt+F4)", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(MenuAcceleratorText(c.hint), c.shown) << c.hint;
}

TEST_F(MainMenuTest, TrayMenuAndDeleteDropDown) {
    std::optional<MenuModel> tray = BuildTrayMenu();
    ASSERT_TRUE(tray);
    EXPECT_EQ(Captions(tray->items),
              (std::vector<std::string>{"&Restore Window...", "Pause All Tasks", "Resume All Tasks",
                                        "-", "&Options", "Enable &Balloon", "-", "&Open Torrent...",
                                        "&Make Torrent...", "-", "&About Halvern...", "E&xit"}));
    EXPECT_EQ(tray->items[0].commandId, kCmdRestoreWindow);
    EXPECT_EQ(tray->items[5].commandId, kCmdEnableBalloon);
    // Enable Balloon is a check item; the others are plain.
    for (const MenuItem& item : tray->items)
        EXPECT_EQ((item.flags & kMenuCheckItem) != 0, item.commandId == kCmdEnableBalloon)
            << item.caption;
    std::optional<MenuModel> drop = BuildDeleteDropDown();
    ASSERT_TRUE(drop);
    // The doubled ampersand is a literal one; a single ampersand marks the access key.
    EXPECT_EQ(Captions(drop->items),
              (std::vector<std::string>{"&Remove Task Only", "Remove Task && all files"}));
    EXPECT_EQ(drop->items[1].commandId, CTaskListPresenter::kDeleteInclFiles);
}

// Two states that callers must tell apart: a language object without a loaded file gives a menu
// with no items, and no object at all gives no menu.
TEST_F(MainMenuTest, WithoutLanguageNoneAndWithoutDocumentEmpty) {
    CLanguage unloaded;
    g_language = &unloaded;
    ASSERT_TRUE(BuildMainMenu());
    EXPECT_TRUE(BuildMainMenu()->items.empty());
    EXPECT_TRUE(BuildTrayMenu()->items.empty());
    g_language = nullptr;
    EXPECT_FALSE(BuildMainMenu());
    EXPECT_FALSE(BuildTrayMenu());
    EXPECT_FALSE(BuildDeleteDropDown());
}

TEST_F(MainMenuTest, WebLinksMenuAppendedOnlyWhenThereIsOne) {
    MenuModel bar = *BuildMainMenu();
    // The caller keeps this flag between calls. It records whether the bar already ends with a
    // links menu, and so whether the next call has to remove one first.
    bool appended = false;
    CWebLinks empty;
    AppendWebLinksMenu(bar, &empty, appended);
    EXPECT_FALSE(appended);
    EXPECT_EQ(bar.items.size(), 4u);

    CWebLinks links;
    links.linksMenu = std::make_unique<MenuModel>();
    MenuItem popup;
    popup.kind = MenuItem::Kind::kPopup;
    popup.caption = "Links";
    links.linksMenu->items.push_back(popup);
    AppendWebLinksMenu(bar, &links, appended);
    // Without the flag the bar would grow to six items here; it stays at five. The later call with
    // no links menu takes the fifth away again.
    AppendWebLinksMenu(bar, &links, appended);  // replaces the first
    EXPECT_TRUE(appended);
    ASSERT_EQ(bar.items.size(), 5u);
    EXPECT_EQ(bar.items.back().caption, "Links");
    AppendWebLinksMenu(bar, &empty, appended);
    EXPECT_EQ(bar.items.size(), 4u);
}

}  // namespace
