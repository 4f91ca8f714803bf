/*
 * Ties the main window to its tray icon: a click or a chosen menu item comes in through the
 * service's callbacks and goes out through the window's hooks. The constructor creates the service
 * before it builds the menu, since the menu and icon methods work on it. Balloons go through a
 * separate notification service, made at the first balloon and kept.
 */
#include "ui/system_tray.h"

#include "shell/main_menu.h"
#include "shell/notification_service.h"
#include "shell/tray_service.h"
#include "shell/tray_texts.h"

CSystemTray::CSystemTray(Hooks hooks) : m_hooks(std::move(hooks)) {
    CTrayService::Callbacks callbacks;
    callbacks.activate = [this] {
        // A command of 0 means the menu has no default, so a click does nothing; an empty hook is
        // skipped because calling one would throw.
        if (m_defaultCommand && m_hooks.command) m_hooks.command(m_defaultCommand);
    };
    callbacks.command = [this](int id) {
        if (m_hooks.command) m_hooks.command(id);
    };
    callbacks.hostChanged = [this](bool present) {
        if (m_hooks.hostChanged) m_hooks.hostChanged(present);
    };
    callbacks.isChecked = [this](int id) { return m_hooks.isChecked && m_hooks.isChecked(id); };
    m_service = std::make_unique<CTrayService>(std::move(callbacks));
    m_service->SetToolTip("Halvern Tray Icon!", "");
    RebuildMenu();
}

// Defined here, where both service types are complete, as the unique_ptr members need to delete
// them.
CSystemTray::~CSystemTray() = default;

void CSystemTray::RebuildMenu() {
    std::optional<MenuModel> menu = BuildTrayMenu();
    MenuModel model = menu ? *menu : MenuModel{};
    // The default item is the first by position.
    m_defaultCommand = 0;
    // Items of other kinds are passed over; if none is kString the command stays 0.
    for (const MenuItem& item : model.items) {
        if (item.kind == MenuItem::Kind::kString) {
            m_defaultCommand = item.commandId;
            break;
        }
    }
    m_service->SetMenu(model);
}

void CSystemTray::RefreshMenuStates() { m_service->RefreshStates(); }

bool CSystemTray::HasHost() const { return m_service->HasHost(); }
void CSystemTray::ShowIcon() { m_service->SetShown(true); }
void CSystemTray::HideIcon() { m_service->SetShown(false); }
bool CSystemTray::IsIconShown() const { return m_service->IsShown(); }

void CSystemTray::SetTip(const std::string& tip) {
    const TrayToolTip tooltip = MakeEngineTrayToolTip(tip);
    m_service->SetToolTip(tooltip.title, tooltip.body);
}

void CSystemTray::PopBalloon(const std::string& title, const std::string& text,
                             uint32_t timeoutMs) {
    if (!m_notifications) m_notifications = std::make_unique<CNotificationService>();
    m_notifications->Show(CutUtf8(title, kBalloonTitleLimit), CutUtf8(text, kBalloonTextLimit),
                          timeoutMs);
}
