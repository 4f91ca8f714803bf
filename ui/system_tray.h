#pragma once
// The tray icon of the main window: the StatusNotifierItem service with the
// tray menu of the layout document, balloons as desktop notifications (also while the icon
// is not shown). A
// click on the icon runs the menu's default item (its first); the menu's
// commands go to the window like its own menus'.
#include <functional>
#include <memory>
#include <string>

#include "shell/shell_controller.h"

class CNotificationService;
class CTrayService;

class CSystemTray : public IShellTray {
public:
    struct Hooks {
        std::function<void(int command)> command;
        std::function<void(bool present)> hostChanged;
        // Whether a check item's command is on.
        std::function<bool(int command)> isChecked;
    };
    explicit CSystemTray(Hooks hooks);
    ~CSystemTray() override;

    bool HasHost() const override;
    void ShowIcon() override;
    void HideIcon() override;
    bool IsIconShown() const override;
    void SetTip(const std::string& tip) override;
    void PopBalloon(const std::string& title, const std::string& text, uint32_t timeoutMs) override;
    void RefreshMenuStates() override;

    // The menu again (after a language change).
    void RebuildMenu();
    CTrayService& GetService() { return *m_service; }

private:
    Hooks m_hooks;
    std::unique_ptr<CTrayService> m_service;
    std::unique_ptr<CNotificationService> m_notifications;
    int m_defaultCommand = 0;
};
