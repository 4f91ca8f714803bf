#include "shell/tray_texts.h"

#include "core/language.h"
#include "engine/task_snapshot.h"
#include "engine/template_variables.h"

TrayToolTip MakeTrayToolTip(const std::string& tip, const std::string& balloonTitle,
                            const std::string& balloonText, bool balloonNotify) {
    TrayToolTip result;
    result.title = CutUtf8(tip, kTrayTipLimit);
    if (balloonNotify) {
        const std::string title = CutUtf8(balloonTitle, kBalloonTitleLimit);
        const std::string text = CutUtf8(balloonText, kBalloonTextLimit);
        result.body = title.empty() ? text : (text.empty() ? title : title + "\n" + text);
    }
    return result;
}

bool MakeCompletionBalloon(const TaskSnapshot& snapshot, bool balloonNotify, bool iconShown,
                           int32_t timeOutSeconds, TrayBalloon& balloon) {
    if (!balloonNotify || !iconShown) return false;
    balloon.title = CutUtf8(
        ExpandTaskTemplate(LanguageText(TextKey::MainWindow_TrayBalloonFinishTitle), snapshot),
        kBalloonTitleLimit);
    balloon.text = CutUtf8(
        ExpandTaskTemplate(LanguageText(TextKey::MainWindow_TrayBalloonFinishInfo), snapshot),
        kBalloonTextLimit);
    balloon.timeoutMs = timeOutSeconds * 1000;
    return true;
}
