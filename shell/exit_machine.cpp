/*
 * Settles the two questions at the end of a session, each of which is skipped when its setting or
 * the state of the tasks already gives the answer. Where a question is needed, a minimised frame
 * is restored before it is put.
 */
#include "shell/exit_machine.h"

#include "core/engine_log.h"
#include "core/language.h"
#include "core/settings.h"
#include "shell/shell_seams.h"

bool ConfirmExitQuestion(IShellEngine& engine, IShellFrame& frame, IShellQuestions& questions) {
    if (!SettingFlag<Setting::ConfirmExit>()) return true;
    // Without a task manager there is nothing to interrupt, so the exit goes ahead; the check also
    // has to come before HasActiveTasks.
    if (!engine.HasTaskManager() || !engine.HasActiveTasks()) return true;
    if (frame.IsMinimised()) frame.Restore();
    bool dontAskAgain = false;
    const QuestionAnswer answer = questions.AskExit(LanguageText(TextKey::MainWindow_ExitPrompt),
                                                    kExitQuestionTimeoutSeconds, dontAskAgain);
    switch (answer) {
        case QuestionAnswer::kYes:
            AppendEngineLog("Exit question: Yes");
            // The tick counts with Yes alone: after a No, ConfirmExit stays on.
            if (dontAskAgain) g_settings->SetInt(Setting::ConfirmExit, 0);
            return true;
        case QuestionAnswer::kNo:
            AppendEngineLog("Exit question: No");
            return false;
        default:
            AppendEngineLog("Exit question: not answered in time, so the program exits");
            return true;
    }
}

bool ShutdownCountdownQuestion(IShellEngine& engine, IShellFrame& frame,
                               IShellQuestions& questions) {
    if (!SettingFlag<Setting::ShutdownWhenAllFinished>()) return false;
    if (!engine.HasTaskManager() || engine.HasActiveTasks()) return false;
    if (frame.IsMinimised()) frame.Restore();
    std::string cancel = LanguageText(TextKey::Message_CancelShutDown);
    // The limit counts bytes, so a text of 300 bytes is cut to 259.
    if (cancel.size() > kCancelShutdownTextMax) cancel.resize(kCancelShutdownTextMax);
    return questions.AskShutdownCountdown(LanguageText(TextKey::Message_ShutDownComputer), cancel,
                                          kShutdownCountdownSeconds) != QuestionAnswer::kCustom;
}
