#pragma once
// What the engine asks of the user interface, answered with the main window:
// message boxes, the added task shown in the task list, the completion
// balloon and the views' refresh through the controller. The property and
// maker sheets stay the headless ones until the program has its dialogs.
#include "shell/shell_ui_services.h"

class CMainFrame;
class CShellController;

class CDesktopUiServices : public CShellUiServices {
public:
    using CShellUiServices::CShellUiServices;

public:
    void SetWindow(CMainFrame* frame, CShellController* controller) {
        m_frame = frame;
        m_controller = controller;
    }

    void ShowMessage(const std::string& text, MessageKind kind) override;
    void ShowCommandLineText(const std::string& text) override;
    void ShowAddedTask(CTask& task) override;
    void NotifyTaskComplete(CTask& task) override;
    void PostUpdateAllViews() override;

private:
    bool HasWindow() const;

    CMainFrame* m_frame = nullptr;
    CShellController* m_controller = nullptr;
};
