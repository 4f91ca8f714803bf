/*
 * Holds which upper and lower pane and which navigator column are current, and from these and the
 * IFrameCommandSources works out how each command should appear. OnPaneShown keeps the pane state
 * up to date. Update is a chain in which the first part that knows the id answers, so the order of
 * its tests decides who owns a command. The column noted for web mode is kept apart and can be
 * taken back once.
 */
#include "shell/main_frame_presenter.h"

#include <set>
#include <utility>

#include "core/language.h"
#include "shell/main_toolbar_layout.h"
#include "shell/search_pane_model.h"
#include "shell/shell_controller.h"

void CMainFramePresenter::OnPaneShown(PaneKind kind) {
    // Entering web mode drops an older note, so NoteColumnBeforeWebMode has to come after this
    // call. The test needs the previous m_upper and must stay ahead of the assignment.
    if (kind == PaneKind::kWeb && m_upper != PaneKind::kWeb) m_columnBeforeWeb.reset();
    if (IsUpperPane(kind))
        m_upper = kind;
    else if (kind != PaneKind::kNone)
        m_lower = kind;
}

// Also records the navigator's present state, so it must be called once the navigator stands as
// web mode leaves it.
void CMainFramePresenter::NoteColumnBeforeWebMode(int before) {
    m_columnBeforeWeb = before;
    m_columnLeftByWeb = m_navigatorState;
}

std::optional<int> CMainFramePresenter::TakeColumnBeforeWebMode() {
    // The note is used up even when it is not returned. If the navigator state changed since it
    // was made, that newer choice stands and nothing is restored.
    const std::optional<int> before = std::exchange(m_columnBeforeWeb, std::nullopt);
    if (m_navigatorState != m_columnLeftByWeb) return std::nullopt;
    return before;
}

// The upper end is excluded: the first id is row 0, the last one row kLanguageRowCount - 1, which
// keeps the row lookup in Update in range.
bool CMainFramePresenter::IsLanguageCommand(int id) {
    return id >= kLanguageMenuFirstId && id < kLanguageMenuFirstId + kLanguageRowCount;
}

bool CMainFramePresenter::IsWebCommand(int id) {
    // The link popup's is no command of web mode's own.
    if (id == kCmdShowLinkPopup) return false;
    // The ranges go by the ids' numbers, so a new command numbered inside one becomes a web
    // command too.
    return id == kCmdToolbarWeb || id == kCmdToggleWeb || (id >= kCmdCopy && id <= kCmdNextTab) ||
           id == kCmdHomePage || id == kCmdForums || (id >= kCmdChangeLog && id <= kCmdTipsPage) ||
           (id >= kCmdGaming && id <= kCmdHomeToolbar) || id == kCmdHelpIndex ||
           (id >= kCmdContextHelp && id <= kCmdDefaultHelp);
}

bool CMainFramePresenter::HandlesCommand(int id) {
    static const std::set<int> own = {kCmdFileOpen,      kCmdViewToolBar,   kCmdViewStatusBar,
                                      kCmdTransfer,      kCmdViewFavorite,  kCmdRepaintNavigators,
                                      kCmdOptions,       kCmdAbout,         kCmdTips,
                                      kCmdToolbarSearch, kCmdShowLinkPopup, kCmdUndo,
                                      kCmdNextPane,      kCmdPreviousPane};
    return own.count(id) != 0 || IsWebCommand(id) || IsLanguageCommand(id);
}

CommandUpdate CMainFramePresenter::UpdateWebCommand(int id, IFrameCommandSources& sources) const {
    CommandUpdate update;
    // Only the Web button shows a check (Gaming and the chat site never).
    if (id == kCmdToolbarWeb) update.check = !IsTaskListShown();
    if (id == kCmdGaming || id == kCmdChatSite) update.check = false;
    update.checkOnlyCheckable = true;
    // Before web mode exists there is no page to go back or forward to.
    update.enable = sources.WebModeEnables(id).value_or(id != kCmdBack && id != kCmdForward);
    // An answer from web mode wins. Without one, Back and Forward are disabled and the other web
    // commands enabled.
    return update;
}

CommandUpdate CMainFramePresenter::Update(int id, IFrameCommandSources& sources) const {
    CommandUpdate update;
    if (id == kCmdViewToolBar) {
        update.check = sources.IsToolBarVisible();
        return update;
    }
    if (id == kCmdViewStatusBar) {
        update.check = sources.IsStatusBarVisible();
        return update;
    }
    if (id == kCmdViewFavorite) {
        update.check = m_navigatorState == kColumnTree;
        return update;
    }
    if (id == kCmdToolbarSearch) {
        update.enable = true;
        update.check = IsSearchButtonChecked(m_navigatorState);
        return update;
    }
    if (id == kCmdTransfer) {
        update.check = IsTaskListShown();
        return update;
    }
    if (IsWebCommand(id)) return UpdateWebCommand(id, sources);
    if (IsLanguageCommand(id)) {
        const std::optional<std::string> loaded = sources.LoadedLanguage();
        // With no language loaded, no row is checked.
        update.check = loaded && *loaded == GetLanguageRow(id - kLanguageMenuFirstId).englishName;
        return update;
    }
    // The program's own commands with a check state have returned by now; those left, such as
    // kCmdOptions and kCmdAbout, are simply enabled.
    if (HandlesCommand(id)) {
        update.enable = true;
        return update;
    }
    // The task commands belong to the task list, before anything else.
    if (std::optional<bool> enabled = sources.TaskListEnables(id)) {
        // An answer of false ends the chain as well; only an empty one lets the later parts be
        // asked.
        update.enable = *enabled;
        return update;
    }
    if (IsDetailListShown()) {
        if (std::optional<bool> enabled = sources.DetailListEnables(id)) {
            update.enable = *enabled;
            return update;
        }
    }
    if (sources.HasController()) {
        // Without a controller these ids fall through to the range test at the end.
        const bool controllers = id == kCmdMakeTorrent || id == kCmdRestoreWindow ||
                                 (id >= kCmdUpdateNotice && id <= kCmdResumeAll) ||
                                 id == kCmdStopMaker || id == kCmdExitApp ||
                                 (id >= kCmdWebLinkFirst && id <= kCmdWebLinkLast);
        if (controllers) {
            update.enable = true;
            if (id == kCmdEnableBalloon) update.check = sources.IsControllerChecked(id);
            return update;
        }
    }
    // Commands of parts the program does not have yet.
    if (id >= 32768 || (id >= 57600 && id < 59500)) update.enable = false;
    // An id outside those ranges leaves with the defaults of CommandUpdate.
    return update;
}
