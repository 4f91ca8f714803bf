#pragma once
// The two questions of the exit: whether the program may end while tasks
// still run, and the countdown before the computer is switched off once all
// tasks have finished.
#include <cstddef>

class IShellEngine;
class IShellFrame;
class IShellQuestions;

inline constexpr int kExitQuestionTimeoutSeconds = 10;
inline constexpr int kShutdownCountdownSeconds = 600;
inline constexpr size_t kCancelShutdownTextMax = 259;

// True when the program may exit. Asks only while ConfirmExit is on and a
// task runs or checks; unanswered counts as yes. Yes with "Don't ask me
// again" turns ConfirmExit off.
bool ConfirmExitQuestion(IShellEngine& engine, IShellFrame& frame, IShellQuestions& questions);

// True when the computer is to be shut down: ShutdownWhenAllFinished is on,
// no task is active and nobody pressed the cancel button in time.
bool ShutdownCountdownQuestion(IShellEngine& engine, IShellFrame& frame,
                               IShellQuestions& questions);
