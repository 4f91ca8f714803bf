#pragma once
// The values of a task's state and sub-state, shared by the task and the
// parts that change them (engine/task_start_sequence.h).
#include <cstdint>

struct TaskStates {
    // State: what the task does with peers.
    enum State : int32_t { kStopped = 0, kRunning = 1, kPaused = 2, kQueued = 3 };
    // Sub-state: what its hash check does.
    enum SubState : int32_t { kNoCheck = 0, kChecking = 1, kCheckPaused = 2, kCheckQueued = 3 };
};
