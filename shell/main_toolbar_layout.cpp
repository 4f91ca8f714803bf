/*
 * Describes the toolbar as rows of data: ToolbarLayout joins a common start, the buttons of the
 * mode and a common end. The rows hold language keys rather than words, and ToolbarButtonText and
 * ToolbarTooltip look the words up at each call. The text and tooltip queries build the layout
 * anew, so no state is kept here, and a button is identified across the functions by its command
 * id.
 */
#include "shell/main_toolbar_layout.h"

#include "core/encoding.h"
#include "core/settings.h"
#include "shell/task_list_presenter.h"

namespace {

ToolbarButton Separator() {
    ToolbarButton button;
    button.separator = true;
    return button;
}

// One key serves as caption and tooltip. The style is added to the auto-size bit, so
// kButtonDropDown (0x2) gives 0x3.
ToolbarButton Button(int id, int image, TextKey text, uint32_t style = 0) {
    ToolbarButton button;
    button.id = id;
    button.image = image;
    button.style = kButtonAutoSize | style;
    button.text = text;
    button.tooltip = text;
    return button;
}

// Sets no language key, so the caption is the same in each language and ToolbarTooltip gives ""
// for the id. Only the pointer is stored: text must outlive the row, as a literal does.
ToolbarButton Fixed(int id, int image, const char* text) {
    ToolbarButton button;
    button.id = id;
    button.image = image;
    button.style = kButtonAutoSize;
    button.fixedText = text;
    return button;
}

// Eight rows with the separators, so the buttons of the mode begin at index 8; position 5 below is
// counted from 0 in the same way.
std::vector<ToolbarButton> CommonStart() {
    // Position 5 toggles the navigator column (web mode hides it, and this is
    // the way back); the search pane has its own button beside it, so each
    // is reachable. The favourites button is captioned as its tooltip, since
    // "Search" is the search pane's.
    return {Button(kCmdTransfer, 14, TextKey::Toolbar_Transfer),
            Button(kCmdToolbarWeb, 22, TextKey::Toolbar_Web, kButtonDropDown),
            Separator(),
            Button(kCmdMakeTorrent, 13, TextKey::Toolbar_Maker),
            Button(kCmdFileOpen, 0, TextKey::Toolbar_Open),
            Button(kCmdViewFavorite, 23, TextKey::Toolbar_Favorite, kButtonCheck),
            Button(kCmdToolbarSearch, 24, TextKey::Toolbar_Search, kButtonCheck),
            Separator()};
}

void AppendEnd(std::vector<ToolbarButton>& buttons) {
    buttons.push_back(Separator());
    buttons.push_back(Fixed(kCmdGaming, 21, "Gaming"));
    buttons.push_back(Fixed(kCmdChatSite, 20, "XXX Chat"));
    buttons.push_back(Separator());
    buttons.push_back(Button(kCmdOptions, 10, TextKey::Toolbar_Options));
}

}  // namespace

// Task mode gives 8 + 9 + 5 = 22 rows and web mode 8 + 4 + 5 = 17, separators included. A change
// of mode therefore shifts the end buttons, and a position found in one layout does not hold in
// the other.
std::vector<ToolbarButton> ToolbarLayout(ToolbarMode mode) {
    std::vector<ToolbarButton> buttons = CommonStart();
    if (mode == ToolbarMode::kTask) {
        buttons.push_back(Button(CTaskListPresenter::kStart, 1, TextKey::Toolbar_TaskStart));
        buttons.push_back(Button(CTaskListPresenter::kPause, 2, TextKey::Toolbar_TaskPause));
        buttons.push_back(Button(CTaskListPresenter::kStop, 3, TextKey::Toolbar_TaskStop));
        buttons.push_back(Button(CTaskListPresenter::kOpenDir, 4, TextKey::Toolbar_TaskOpenDir));
        buttons.push_back(Button(CTaskListPresenter::kProperty, 5, TextKey::Toolbar_TaskProperty));
        // A button with a drop-down style also needs its case in ToolbarDropDown, which answers
        // kNone for ids it does not know.
        buttons.push_back(Button(CTaskListPresenter::kDelete, 6, TextKey::Toolbar_TaskDelete,
                                 kButtonWholeDropDown));
        buttons.push_back(Separator());
        buttons.push_back(Button(CTaskListPresenter::kMoveUp, 8, TextKey::Toolbar_TaskMoveUp));
        buttons.push_back(Button(CTaskListPresenter::kMoveDown, 9, TextKey::Toolbar_TaskMoveDown));
    } else {
        buttons.push_back(Button(kCmdBack, 16, TextKey::Toolbar_WebBack));
        buttons.push_back(Button(kCmdForward, 17, TextKey::Toolbar_WebForward));
        buttons.push_back(Button(kCmdStop, 19, TextKey::Toolbar_WebStop));
        buttons.push_back(Button(kCmdRefresh, 18, TextKey::Toolbar_WebRefresh));
    }
    AppendEnd(buttons);
    return buttons;
}

std::string ToolbarButtonText(const ToolbarButton& button) {
    if (button.separator) return {};
    // The language key wins over fixedText, which counts only when no key is set.
    if (button.text) return LanguageText(*button.text);
    return button.fixedText ? button.fixedText : "";
}

std::vector<std::pair<int, std::string>> ToolbarButtonTexts(ToolbarMode mode) {
    std::vector<std::pair<int, std::string>> texts;
    if (!SettingFlag<Setting::ShowToolbarText>()) return texts;
    for (const ToolbarButton& button : ToolbarLayout(mode)) {
        // Separators are left out, so an index in this list is not a button position; match the
        // entries by id.
        if (!button.separator) texts.emplace_back(button.id, ToolbarButtonText(button));
    }
    return texts;
}

std::string ToolbarTooltip(int id) {
    // Buttons common to both modes are found in the task pass; kCmdBack, for one, is met only in
    // the web pass.
    for (ToolbarMode mode : {ToolbarMode::kTask, ToolbarMode::kWeb}) {
        for (const ToolbarButton& button : ToolbarLayout(mode)) {
            // Separators keep id 0, so they are passed over before the id could match a request
            // for 0.
            if (button.separator || button.id != id) continue;
            if (!button.tooltip) return {};
            return CutUtf8(LanguageText(*button.tooltip), static_cast<size_t>(kToolbarTooltipMax));
        }
    }
    return {};
}

ToolbarDropDownAction ToolbarDropDown(int id) {
    if (id == CTaskListPresenter::kDelete) return ToolbarDropDownAction::kDeleteMenu;
    if (id == kCmdToolbarWeb) return ToolbarDropDownAction::kPostLinkPopup;
    return ToolbarDropDownAction::kNone;
}
