#pragma once
// The tray icon's texts without the tray: the tooltip, the status and
// completion balloons and when each is shown. The notification area has no
// hover over a StatusNotifierItem, so the status balloon's texts become the
// tooltip's body while balloons are on.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/encoding.h"

class CTask;
struct TaskSnapshot;

// The longest tooltip, balloon title and balloon text, in bytes.
inline constexpr size_t kTrayTipLimit = 127;
inline constexpr size_t kBalloonTitleLimit = 63;
inline constexpr size_t kBalloonTextLimit = 255;

struct TrayToolTip {
    std::string title;  // the status text
    std::string body;   // the status balloon's texts while balloons are on
};

struct TrayBalloon {
    std::string title;
    std::string text;
    int32_t timeoutMs = 0;
};

// `tip` is the status text the frame's one-second timer sets; the balloon
// texts are FormatStatusText and FormatTrayTaskList.
TrayToolTip MakeTrayToolTip(const std::string& tip, const std::string& balloonTitle,
                            const std::string& balloonText, bool balloonNotify);

// The balloon of a completed task: none (false) while balloons are off or the
// icon is not shown. Texts from "MainWindow::TrayBalloonFinishTitle" and
// "...FinishInfo" expanded for the task; shown for TrayBalloonTimeOut seconds.
bool MakeCompletionBalloon(const TaskSnapshot& snapshot, bool balloonNotify, bool iconShown,
                           int32_t timeOutSeconds, TrayBalloon& balloon);

// The two over the live engine. The tooltip's balloon texts while the engine
// exists and TrayBalloonNotify is on; the balloon of a completed task
// (MakeCompletionBalloon with the controller left to decide whether it can
// be seen), false when the task is no longer in the task list.
TrayToolTip MakeEngineTrayToolTip(const std::string& tip);
bool MakeTaskCompletionBalloon(const std::string& taskId, TrayBalloon& balloon);
