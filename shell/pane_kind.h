#pragma once
// What the main window's two switching panes show: the upper row the task
// list or the web, the lower row's right column the log, the detail list or
// the chat. The values are the window's own pane numbers.
#include <cstdint>

enum class PaneKind : int32_t {
    kNone = 0,  // before the window shows anything
    kTaskList = 1,
    kWeb = 2,
    kLog = 3,
    kDetailList = 4,
    kChat = 5,
};

// The upper row's kinds; the others belong to the lower row.
constexpr bool IsUpperPane(PaneKind kind) {
    return kind == PaneKind::kTaskList || kind == PaneKind::kWeb;
}

// The view index of a lower kind in the lower row's right column (log 0,
// detail list 1, chat 2); -1 for the upper kinds.
constexpr int LowerPaneView(PaneKind kind) {
    switch (kind) {
        case PaneKind::kLog:
            return 0;
        case PaneKind::kDetailList:
            return 1;
        case PaneKind::kChat:
            return 2;
        default:
            return -1;
    }
}
