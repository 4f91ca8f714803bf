#pragma once
// The user-interface services of the program without windows: every notice
// written to the engine log (to the error stream while the log is closed).
// Apart from the interface, as it reads tasks. Engine thread only.
#include <string>

#include "engine/ui_services.h"

// The implementation of the program without windows.
class CHeadlessUiServices : public IUiServices {
public:
    void ShowMessage(const std::string& text, MessageKind kind) override;
    void ShowCommandLineText(const std::string& text) override;
    void NotifyTaskComplete(const std::string& taskId) override;
    void PostUpdateAllViews() override {}

    // The log line of a message box: errors and warnings say which they are.
    static void LogMessage(const std::string& text, MessageKind kind);
};
