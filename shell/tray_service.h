#pragma once
// The tray icon as the desktop sees it: a StatusNotifierItem with a dbusmenu
// menu on the session bus. The item is registered with the
// StatusNotifierWatcher whenever the watcher's name appears (at start and
// after the notification area restarts); a hidden icon is Passive. The
// service says whether a notification area is there at all, so the window
// never hides itself into one that does not exist. User-interface thread
// (the default GLib main context) only.
#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/app_icon.h"
#include "shell/xml_menu.h"

class CTrayService {
public:
    struct Callbacks {
        // A click on the icon.
        std::function<void()> activate;
        // An item of the menu.
        std::function<void(int commandId)> command;
        // The notification area came (true) or went (false).
        std::function<void(bool present)> hostChanged;
        // The state of a check item's command, read each time the menu is
        // read; without it a check item shows its kMenuChecked flag.
        std::function<bool(int commandId)> isChecked;
    };

    // bus nullptr: the session bus.
    explicit CTrayService(Callbacks callbacks, GDBusConnection* bus = nullptr);
    ~CTrayService();
    CTrayService(const CTrayService&) = delete;
    CTrayService& operator=(const CTrayService&) = delete;

    // A watcher with a registered host is there.
    bool HasHost() const { return m_hostPresent; }
    const std::string& GetBusName() const { return m_busName; }

    void SetShown(bool shown);
    bool IsShown() const { return m_shown; }
    void SetToolTip(const std::string& title, const std::string& body);
    void SetTitle(const std::string& title);
    void SetMenu(const MenuModel& menu);
    // The check items' states may have changed: the hosts read the menu again.
    void RefreshStates();

    static constexpr const char* kItemPath = "/StatusNotifierItem";
    static constexpr const char* kMenuPath = "/MenuBar";
    static constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

private:
    struct FlatItem {
        int32_t id = 0;  // the layout's item id (0 is the root)
        int32_t parent = 0;
        const MenuItem* item = nullptr;
        std::vector<int32_t> children;
    };

    static void OnWatcherAppeared(GDBusConnection* bus, const gchar* name, const gchar* owner,
                                  gpointer self);
    static void OnWatcherVanished(GDBusConnection* bus, const gchar* name, gpointer self);
    static void OnMethodCall(GDBusConnection* bus, const gchar* sender, const gchar* path,
                             const gchar* interface, const gchar* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);
    static GVariant* OnGetProperty(GDBusConnection* bus, const gchar* sender, const gchar* path,
                                   const gchar* interface, const gchar* property, GError** error,
                                   gpointer self);

    void Register();
    void CheckHost();
    void SetHost(bool present);
    void EmitItemSignal(const char* name, GVariant* parameters);
    GVariant* ItemProperty(const std::string& name) const;
    GVariant* MenuProperty(const std::string& name) const;
    GVariant* LayoutOf(int32_t id, int32_t depth) const;
    GVariant* ItemProperties(int32_t id) const;
    void Flatten(const std::vector<MenuItem>& items, int32_t parent);

    Callbacks m_callbacks;
    GDBusConnection* m_bus = nullptr;
    GDBusNodeInfo* m_itemInfo = nullptr;
    GDBusNodeInfo* m_menuInfo = nullptr;
    unsigned m_itemObject = 0;
    unsigned m_menuObject = 0;
    unsigned m_nameOwner = 0;
    unsigned m_watch = 0;
    std::string m_busName;
    bool m_watcherPresent = false;
    bool m_hostPresent = false;
    bool m_shown = false;
    std::string m_title = "Halvern";
    std::string m_iconName = kAppIconName;
    std::string m_tipTitle;
    std::string m_tipBody;
    MenuModel m_menu;
    std::vector<FlatItem> m_flat;
    uint32_t m_revision = 1;
    GCancellable* m_cancel = nullptr;
};
