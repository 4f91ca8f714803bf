#include "shell/exit_machine.h"

#include "core/language.h"
#include "core/settings.h"
#include "shell/shell_seams.h"

bool ConfirmExitQuestion(IShellEngine& engine, IShellFrame& frame, IShellQuestions& questions) {
    if (!SettingFlag<Setting::ConfirmExit>()) return true;
    if (!engine.HasTaskManager() || !engine.HasActiveTasks()) return true;
    if (frame.IsIconic()) frame.Restore();
    bool dontAskAgain = false;
    switch (questions.AskExit(LanguageText(TextKey::MainWindow_ExitPrompt),
                              kExitQuestionTimeoutSeconds, dontAskAgain)) {
        case QuestionAnswer::kYes:
            if (dontAskAgain) g_settings->SetInt(Setting::ConfirmExit, 0);
            return true;
        case QuestionAnswer::kNo:
            return false;
        default:
            return true;  // nobody answered
    }
}

bool ShutdownCountdownQuestion(IShellEngine& engine, IShellFrame& frame,
                               IShellQuestions& questions) {
    if (!SettingFlag<Setting::ShutdownWhenAllFinished>()) return false;
    if (!engine.HasTaskManager() || engine.HasActiveTasks()) return false;
    if (frame.IsIconic()) frame.Restore();
    std::string cancel = LanguageText(TextKey::Message_CancelShutDown);
    if (cancel.size() > kCancelShutdownTextMax) cancel.resize(kCancelShutdownTextMax);
    return questions.AskShutdownCountdown(LanguageText(TextKey::Message_ShutDownComputer), cancel,
                                          kShutdownCountdownSeconds) != QuestionAnswer::kCustom;
}
