/*
 * Builds the texts of the tray's tooltip and completion balloon as plain values, each cut to its
 * limit by CutUtf8. MakeTrayToolTip and MakeCompletionBalloon decide from their arguments; the
 * other two first read g_settings and the engine, then hand what they found to these. Nothing is
 * displayed here, the caller gets the texts back.
 */
#include "shell/tray_texts.h"

#include "core/language.h"
#include "core/settings.h"
#include "engine/engine_api.h"
#include "engine/task_api.h"
#include "engine/task_snapshot.h"
#include "engine/template_variables.h"
#include "shell/shown_tasks.h"

TrayToolTip MakeTrayToolTip(const std::string& tip, const std::string& balloonTitle,
                            const std::string& balloonText, bool balloonNotify) {
    TrayToolTip result;
    result.title = CutUtf8(tip, kTrayTipLimit);
    if (balloonNotify) {
        const std::string title = CutUtf8(balloonTitle, kBalloonTitleLimit);
        const std::string text = CutUtf8(balloonText, kBalloonTextLimit);
        // The line break stands only between two non-empty parts: "A" and "B" give two lines, "A"
        // alone gives just "A".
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

TrayToolTip MakeEngineTrayToolTip(const std::string& tip) {
    // No hover over the item: the status balloon's texts become the body.
    const bool balloons = g_settings && SettingFlag<Setting::TrayBalloonNotify>();
    // The two formatters below run only with an engine and balloons on; otherwise the body ends up
    // empty.
    const bool engine = engine_api::Exists();
    return MakeTrayToolTip(tip, engine && balloons ? FormatStatusText() : std::string(),
                           engine && balloons ? FormatTrayTaskList(ShownTaskIds()) : std::string(),
                           balloons);
}

bool MakeTaskCompletionBalloon(const std::string& taskId, TrayBalloon& balloon) {
    if (!g_settings) return false;
    // A task no longer in the list has no balloon.
    TaskSnapshot snapshot;
    if (!tasks::GetSnapshot(taskId, snapshot)) return false;
    // Both gates are passed as open, so a found task gives true, with a timeout of 0.
    return MakeCompletionBalloon(snapshot, true, true, 0, balloon);
}
