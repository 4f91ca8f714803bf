#include "shell/main_toolbar_layout.h"

#include "core/encoding.h"
#include "core/settings.h"

namespace {

ToolbarButton Separator() {
    ToolbarButton button;
    button.separator = true;
    return button;
}

ToolbarButton Button(int id, int image, TextKey text, uint32_t style = 0) {
    ToolbarButton button;
    button.id = id;
    button.image = image;
    button.style = kButtonAutoSize | style;
    button.text = text;
    button.tooltip = text;
    return button;
}

ToolbarButton Fixed(int id, int image, const char* text) {
    ToolbarButton button;
    button.id = id;
    button.image = image;
    button.style = kButtonAutoSize;
    button.fixedText = text;
    return button;
}

std::vector<ToolbarButton> CommonStart() {
    // Position 5 toggles the navigator column (web mode hides it, and this is
    // the way back); the search pane has its own button beside it, so each
    // is reachable. The favourites button is captioned as its tooltip, since
    // "Search" is the search pane's.
    return {Button(32951, 14, TextKey::Toolbar_Transfer),
            Button(kCmdToolbarWeb, 22, TextKey::Toolbar_Web, kButtonDropDown),
            Separator(),
            Button(32789, 13, TextKey::Toolbar_Maker),
            Button(57601, 0, TextKey::Toolbar_Open),
            Button(kCmdToolbarFavorite, 23, TextKey::Toolbar_Favorite, kButtonCheck),
            Button(kCmdToolbarSearch, 24, TextKey::Toolbar_Search, kButtonCheck),
            Separator()};
}

void AppendEnd(std::vector<ToolbarButton>& buttons) {
    buttons.push_back(Separator());
    buttons.push_back(Fixed(33302, 21, "Gaming"));
    buttons.push_back(Fixed(33303, 20, "XXX Chat"));
    buttons.push_back(Separator());
    buttons.push_back(Button(32801, 10, TextKey::Toolbar_Options));
}

}  // namespace

std::vector<ToolbarButton> ToolbarLayout(ToolbarMode mode) {
    std::vector<ToolbarButton> buttons = CommonStart();
    if (mode == ToolbarMode::kTask) {
        buttons.push_back(Button(32775, 1, TextKey::Toolbar_TaskStart));
        buttons.push_back(Button(32777, 2, TextKey::Toolbar_TaskPause));
        buttons.push_back(Button(32776, 3, TextKey::Toolbar_TaskStop));
        buttons.push_back(Button(32783, 4, TextKey::Toolbar_TaskOpenDir));
        buttons.push_back(Button(32781, 5, TextKey::Toolbar_TaskProperty));
        buttons.push_back(
            Button(kCmdToolbarDelete, 6, TextKey::Toolbar_TaskDelete, kButtonWholeDropDown));
        buttons.push_back(Separator());
        buttons.push_back(Button(32787, 8, TextKey::Toolbar_TaskMoveUp));
        buttons.push_back(Button(32788, 9, TextKey::Toolbar_TaskMoveDown));
    } else {
        buttons.push_back(Button(33210, 16, TextKey::Toolbar_WebBack));
        buttons.push_back(Button(33211, 17, TextKey::Toolbar_WebForward));
        buttons.push_back(Button(33212, 19, TextKey::Toolbar_WebStop));
        buttons.push_back(Button(33213, 18, TextKey::Toolbar_WebRefresh));
    }
    AppendEnd(buttons);
    return buttons;
}

std::string ToolbarButtonText(const ToolbarButton& button) {
    if (button.separator) return {};
    if (button.text) return LanguageText(*button.text);
    return button.fixedText ? button.fixedText : "";
}

std::vector<std::pair<int, std::string>> ToolbarButtonTexts(ToolbarMode mode) {
    std::vector<std::pair<int, std::string>> texts;
    if (!SettingFlag<Setting::ShowToolbarText>()) return texts;
    for (const ToolbarButton& button : ToolbarLayout(mode)) {
        if (!button.separator) texts.emplace_back(button.id, ToolbarButtonText(button));
    }
    return texts;
}

std::string ToolbarTooltip(int id) {
    for (ToolbarMode mode : {ToolbarMode::kTask, ToolbarMode::kWeb}) {
        for (const ToolbarButton& button : ToolbarLayout(mode)) {
            if (button.separator || button.id != id) continue;
            if (!button.tooltip) return {};
            return CutUtf8(LanguageText(*button.tooltip), static_cast<size_t>(kToolbarTooltipMax));
        }
    }
    return {};
}

ToolbarDropDownAction ToolbarDropDown(int id) {
    if (id == kCmdToolbarDelete) return ToolbarDropDownAction::kDeleteMenu;
    if (id == kCmdToolbarWeb) return ToolbarDropDownAction::kPostLinkPopup;
    return ToolbarDropDownAction::kNone;
}
