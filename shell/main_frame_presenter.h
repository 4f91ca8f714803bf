#pragma once
// The main window's own state and its answer to the menus' and toolbar's
// updates, without widgets: what each switching pane shows, the task-list
// mode, the navigator column, and for every command id whether it is
// enabled and checked. The window asks it at each update and applies what
// it says; what only the window knows (its bars, the lists' and web mode's
// own answers, the controller's checks, the loaded language) it reads
// through IFrameCommandSources.
#include <cstdint>
#include <optional>
#include <string>

#include "shell/command_ids.h"
#include "shell/pane_kind.h"

// What the window reads for an update beyond the presenter's own state.
class IFrameCommandSources {
public:
    virtual ~IFrameCommandSources() = default;
    virtual bool IsToolBarVisible() = 0;
    virtual bool IsStatusBarVisible() = 0;
    // The list's own answer; none when the command is not the list's.
    virtual std::optional<bool> TaskListEnables(int id) = 0;
    virtual std::optional<bool> DetailListEnables(int id) = 0;
    // Web mode's answer; none before web mode exists.
    virtual std::optional<bool> WebModeEnables(int id) = 0;
    virtual bool HasController() = 0;
    virtual bool IsControllerChecked(int id) = 0;
    // The loaded language's English name; none without a language object.
    virtual std::optional<std::string> LoadedLanguage() = 0;
};

// What an update sets; a field left empty leaves the item as it is.
struct CommandUpdate {
    std::optional<bool> enable;
    std::optional<bool> check;
    // The check goes only to an item that can carry one: a web command's
    // plain menu item of the same id takes none.
    bool checkOnlyCheckable = false;

    bool operator==(const CommandUpdate&) const = default;
};

class CMainFramePresenter {
public:
    PaneKind GetUpperPane() const { return m_upper; }
    PaneKind GetLowerPane() const { return m_lower; }
    // The kind just shown: an upper kind goes to the upper row, the others
    // to the lower one.
    void OnPaneShown(PaneKind kind);
    // Whether ShowPane has anything to do: not for a kind already shown.
    bool NeedsSwitch(PaneKind kind) const { return kind != m_upper && kind != m_lower; }

    // 1 while the task list is what the Transfer button stands for, 0 in web mode.
    int GetTaskListMode() const { return m_taskListMode; }
    void SetTaskListMode(int mode) { m_taskListMode = mode; }
    // The navigator column: kColumnTree, kColumnSearch or kColumnHidden.
    int GetNavigatorState() const { return m_navigatorState; }
    void SetNavigatorState(int state) { m_navigatorState = state; }
    // Entering web mode changed the column from `before` (it hides the tree).
    void NoteColumnBeforeWebMode(int before);
    // At the Transfer command: the column web mode changed, to be brought
    // back, once; none when the user has set the column since.
    std::optional<int> TakeColumnBeforeWebMode();

    bool IsTaskListShown() const { return m_upper != PaneKind::kWeb && m_taskListMode == 1; }
    // The detail list's commands count only while it is the lower pane.
    bool IsDetailListShown() const { return m_lower == PaneKind::kDetailList; }

    static bool IsLanguageCommand(int id);
    static bool IsWebCommand(int id);
    // The commands the window runs itself, web mode's and the languages' included.
    static bool HandlesCommand(int id);

    CommandUpdate Update(int id, IFrameCommandSources& sources) const;

private:
    CommandUpdate UpdateWebCommand(int id, IFrameCommandSources& sources) const;

    PaneKind m_upper = PaneKind::kNone;
    PaneKind m_lower = PaneKind::kNone;
    int m_taskListMode = 1;
    int m_navigatorState = 0;
    // What the column was before web mode's entry changed it, and what that
    // entry left; forgotten whenever the web pane is shown anew.
    std::optional<int> m_columnBeforeWeb;
    int m_columnLeftByWeb = 0;
};
