#pragma once
// What the main window's logic reaches the engine, the top-level window and
// the questions through: the controller and its exit questions
// (shell/exit_machine.h) alike, so the questions need not include the
// controller that asks them. User-interface thread only.
#include <cstdint>
#include <string>

#include "core/engine_notice.h"

// What the controller needs of the engine and its neighbours.
class IShellEngine {
public:
    virtual ~IShellEngine() = default;
    virtual bool Exists() const = 0;  // the engine holder
    virtual bool HasCore() const = 0;
    virtual void Tick() = 0;
    virtual std::string FormatTitle() const = 0;
    // The rates the title shows, without the program's name: the status
    // bar's message.
    virtual std::string FormatStatusText() const = 0;
    virtual bool GetAutoRunPending() const = 0;
    virtual void SetAutoRunPending(bool pending) = 0;
    virtual bool HasTaskManager() const = 0;
    virtual bool HasActiveTasks() const = 0;  // running or hash checking
    virtual void StartAutoRunTasks() = 0;
    virtual bool TakeAllFinished() = 0;
    virtual void PauseAll() = 0;
    virtual void ResumeAll() = 0;
    virtual void RequestMakeTorrent() = 0;
    // The maker task is hashing: its progress in per mille; else -1.
    virtual int MakerProgress() const = 0;
    virtual bool StopMakerTask() = 0;
    // The engine shutdown: the holder is deleted.
    virtual void Destroy() = 0;
    virtual bool IsPortMappingBusy() const = 0;
    virtual bool HasPendingStopAnnounces() const = 0;
    virtual void EndStopAnnounces() = 0;
    // True when the release finished within the time.
    virtual bool ReleasePortMappings(uint32_t timeoutMs) = 0;
    // The engine's part of a notice it posted to the main window.
    virtual void HandleNotify(const EngineNotice& notice) = 0;
};

struct WindowRect {
    int64_t left = 0, top = 0, right = 0, bottom = 0;
};

// The top-level window.
class IShellFrame {
public:
    virtual ~IShellFrame() = default;
    virtual bool IsVisible() const = 0;
    virtual bool IsMinimised() const = 0;
    virtual bool IsMaximized() const = 0;
    virtual WindowRect GetNormalRect() const = 0;
    virtual bool IsLeftColumnShown() const = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    // Asks the loop for a later CShellController::OnUpdateAllViews.
    virtual void PostUpdateAllViews() = 0;
    // Asks the loop for a later CShellController::OnClose.
    virtual void PostClose() = 0;
    virtual void PostCommand(int id) = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void Restore() = 0;   // out of the minimised state
    virtual void Minimize() = 0;  // to the task bar
    // Out of the task bar and invisible, and back.
    virtual void AnimateToTray() = 0;
    virtual void AnimateFromTray() = 0;
    virtual void Destroy() = 0;
    // The loop ends.
    virtual void Quit() = 0;
};

enum class QuestionAnswer { kYes, kNo, kTimedOut, kCustom, kOther };

// Message boxes with a time-out and a "don't ask again" box.
class IShellQuestions {
public:
    virtual ~IShellQuestions() = default;
    virtual QuestionAnswer AskExit(const std::string& text, int timeoutSeconds,
                                   bool& dontAskAgain) = 0;
    // The custom button is the cancel button.
    virtual QuestionAnswer AskShutdownCountdown(const std::string& text,
                                                const std::string& cancelText,
                                                int timeoutSeconds) = 0;
    virtual QuestionAnswer AskUpdateNotice(const std::string& text, bool& dontTellAgain) = 0;
};
