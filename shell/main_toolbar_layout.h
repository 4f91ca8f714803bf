#pragma once
// The main toolbar's two button layouts (task mode and web mode) with their
// texts and tooltips, and what its drop-down buttons do. The window makes
// the buttons from these rows.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/language.h"
#include "shell/command_ids.h"

enum class ToolbarMode { kTask = 0, kWeb = 1 };

inline constexpr uint32_t kButtonAutoSize = 0x1;
inline constexpr uint32_t kButtonDropDown = 0x2;
inline constexpr uint32_t kButtonCheck = 0x4;
inline constexpr uint32_t kButtonWholeDropDown = 0x8;

inline constexpr int kToolbarSeparatorWidth = 10;
inline constexpr int kToolbarTooltipMax = 79;  // the request's buffer holds 80 with the end

struct ToolbarButton {
    bool separator = false;
    int id = 0;
    int image = 0;
    uint32_t style = 0;
    // A language text, or a fixed text when none.
    std::optional<TextKey> text;
    const char* fixedText = nullptr;
    std::optional<TextKey> tooltip;
};

std::vector<ToolbarButton> ToolbarLayout(ToolbarMode mode);

// The text shown on a button ("" for a separator).
std::string ToolbarButtonText(const ToolbarButton& button);
// The texts the buttons get; none while ShowToolbarText is 0.
std::vector<std::pair<int, std::string>> ToolbarButtonTexts(ToolbarMode mode);
// The tooltip of a command of either layout, cut to fit; "" for others.
std::string ToolbarTooltip(int id);

// What a drop-down arrow does: the Delete menu is shown, or a command posted.
enum class ToolbarDropDownAction { kNone, kDeleteMenu, kPostLinkPopup };
ToolbarDropDownAction ToolbarDropDown(int id);
