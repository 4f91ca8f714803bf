/*
 * Shows a tray icon and its menu over the session bus by exporting two D-Bus objects, a
 * StatusNotifierItem and a dbusmenu. The constructor exports both, owns a bus name and watches for
 * the tray's watcher; when one appears, the item is registered there, then the host is asked for,
 * and the result reaches the owner through the hostChanged callback. Setters store a value and
 * then emit a signal, after which the tray reads the value back through the property and method
 * handlers. The menu is kept as a flat list whose indices are the ids on the bus. Clicks come back
 * as callbacks.
 */
#include "shell/tray_service.h"

#include <unistd.h>

#include <atomic>

#include "core/engine_log.h"

namespace {

// These two names are used when signals are emitted and must equal the interface names inside the
// XML below, or receivers would not match the signals to the exported interfaces.
constexpr const char kItemInterface[] = "org.kde.StatusNotifierItem";
constexpr const char kMenuInterface[] = "com.canonical.dbusmenu";
// Limits the asynchronous calls to the watcher. A call that runs out of time finishes with an
// error like a refused one, so the completion handler still runs.
constexpr int kCallTimeoutMs = 5000;

// GDBus answers introspection from this text and also checks incoming calls against it: a method
// or property that is not declared here is refused before the handlers run. A new branch in
// ItemProperty or OnMethodCall therefore needs its entry here too.
constexpr const char kItemXml[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The argument types declared here are checked by GDBus before OnMethodCall runs, which is why the
// handlers can unpack parameters without testing their types. A changed signature must be changed
// in the matching g_variant_get and g_variant_new formats as well.
constexpr const char kMenuXml[] = R"xml(<node>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})"/><arg type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
  </interface>
</node>)xml";

// dbusmenu labels mark the mnemonic with "_"; ours use "&".
std::string MenuLabel(const MenuItem& item) {
    // For example, "&Open my_file" becomes "_Open my__file": the first underscore marks the
    // mnemonic, the doubled one is shown as a single character.
    std::string label;
    for (char c : item.caption) {
        if (c == '&') {
            label += '_';
        } else if (c == '_') {
            // A plain underscore would be taken for a mnemonic mark, so it is escaped by doubling.
            label += "__";
        } else {
            label += c;
        }
    }
    return label;
}

}  // namespace

// Without a session bus the object stays usable but silent: the setters still store their values,
// no signal goes out and hostChanged is not called from here. Otherwise the order matters: the
// objects are exported before the name is requested and before the watcher is watched, so a tray
// that learns the name finds something to talk to.
CTrayService::CTrayService(Callbacks callbacks, GDBusConnection* bus)
    : m_callbacks(std::move(callbacks)) {
    // Shared by all instances, so that two icons in one process get different names. With process
    // id 4321 the first one is org.kde.StatusNotifierItem-4321-1 and the second ends in -2.
    static std::atomic<int> counter{0};
    m_busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
                std::to_string(++counter);
    GError* error = nullptr;
    // A connection passed in gets a reference of its own, so the destructor can release m_bus in
    // the same way whichever branch supplied it. The other branch blocks until the session bus
    // answers or fails.
    m_bus = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!m_bus) {
        AppendEngineLog(std::string("No session bus for the tray icon: ") +
                        (error ? error->message : "unknown"));
        if (error) g_error_free(error);
        return;
    }
    m_cancel = g_cancellable_new();
    m_itemInfo = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    m_menuInfo = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
    // One table serves both objects. The handlers tell them apart by object path or by method
    // name. The null entry is the property setter: every declared property is read-only.
    static const GDBusInterfaceVTable vtable = {&CTrayService::OnMethodCall,
                                                &CTrayService::OnGetProperty, nullptr, {}};
    m_itemObject = g_dbus_connection_register_object(m_bus, kItemPath, m_itemInfo->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    m_menuObject = g_dbus_connection_register_object(m_bus, kMenuPath, m_menuInfo->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    // The name is requested on the same connection that carries the objects, since the watcher is
    // given only this name and must reach them through it.
    m_nameOwner = g_bus_own_name_on_connection(m_bus, m_busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                               nullptr, nullptr, nullptr, nullptr);
    // If a watcher is already running, GLib reports it through the appeared handler as well, so
    // the first registration and a later one after a restart of the tray take the same path.
    m_watch = g_bus_watch_name_on_connection(m_bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                             &CTrayService::OnWatcherAppeared,
                                             &CTrayService::OnWatcherVanished, this, nullptr);
}

// Cancelling comes first: completion handlers of calls still under way hold a raw pointer to this
// object, and the cancelled error is their sign not to touch it. The watch is removed next, so no
// watcher event arrives for a dying object. The checks on each handle cover a constructor that
// returned early and registrations that gave 0.
CTrayService::~CTrayService() {
    if (m_cancel) {
        g_cancellable_cancel(m_cancel);
        g_object_unref(m_cancel);
    }
    if (m_bus) {
        if (m_watch) g_bus_unwatch_name(m_watch);
        if (m_nameOwner) g_bus_unown_name(m_nameOwner);
        if (m_itemObject) g_dbus_connection_unregister_object(m_bus, m_itemObject);
        if (m_menuObject) g_dbus_connection_unregister_object(m_bus, m_menuObject);
        // Sends what is still queued on the connection before this reference to it is dropped.
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
    }
    if (m_itemInfo) g_dbus_node_info_unref(m_itemInfo);
    if (m_menuInfo) g_dbus_node_info_unref(m_menuInfo);
}

// Runs for each new owner of the watcher name. A restarted watcher knows nothing of earlier items,
// so the registration is repeated every time.
void CTrayService::OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer self) {
    auto* service = static_cast<CTrayService*>(self);
    service->m_watcherPresent = true;
    service->Register();
}

// Without a watcher no tray can show the icon, so the owner is told at once instead of waiting for
// a query. Clearing the flag first also disarms a CheckHost reply that is still on its way.
void CTrayService::OnWatcherVanished(GDBusConnection*, const gchar*, gpointer self) {
    auto* service = static_cast<CTrayService*>(self);
    service->m_watcherPresent = false;
    service->SetHost(false);
}

// Asynchronous, so a slow tray does not hold up the caller. The host query is chained to the
// completion instead of being sent alongside, so the answer reflects the state after the
// registration attempt.
void CTrayService::Register() {
    g_dbus_connection_call(
        m_bus, kWatcherName, "/StatusNotifierWatcher", kWatcherName, "RegisterStatusNotifierItem",
        g_variant_new("(s)", m_busName.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs,
        m_cancel,
        [](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (reply) g_variant_unref(reply);
            if (error) {
                // A cancelled call means that the destructor has run, so self may no longer be
                // used. The flag is read before the error is freed.
                const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                if (!cancelled) {
                    AppendEngineLog(std::string("The tray icon was not registered: ") +
                                    error->message);
                }
                g_error_free(error);
                if (cancelled) return;
            }
            // Reached after a failed registration too: the failure is logged, and the host's
            // presence is still determined by asking.
            static_cast<CTrayService*>(self)->CheckHost();
        },
        this);
}

// Having a watcher is not enough, since it only keeps the list of items; a host is what draws
// them. This reads the watcher's property and passes the result to SetHost. A failure other than
// cancellation counts as no host.
void CTrayService::CheckHost() {
    g_dbus_connection_call(
        m_bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_cancel,
        [](GObject* source, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                g_error_free(error);
                if (cancelled) return;
            }
            auto* service = static_cast<CTrayService*>(self);
            bool host = false;
            if (reply) {
                GVariant* value = nullptr;
                g_variant_get(reply, "(v)", &value);
                // The reply type only promises a variant, so its content is checked before it is
                // read as a boolean. Anything else leaves host false.
                if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
                    host = g_variant_get_boolean(value);
                }
                if (value) g_variant_unref(value);
                g_variant_unref(reply);
            }
            // The watcher may have vanished between the query and this reply. Without the second
            // condition a late yes would undo the false that OnWatcherVanished has already
            // reported.
            service->SetHost(host && service->m_watcherPresent);
        },
        this);
}

// Reports changes to the owner, with one exception: a repeated true is reported again, while a
// repeated false is dropped. The new state is stored before the callback runs.
void CTrayService::SetHost(bool present) {
    if (present == m_hostPresent && present) {
        // The watcher came back: the caller registered again already.
        if (m_callbacks.hostChanged) m_callbacks.hostChanged(true);
        return;
    }
    if (present == m_hostPresent) return;
    m_hostPresent = present;
    if (m_callbacks.hostChanged) m_callbacks.hostChanged(present);
}

// Takes over a floating parameters value on both paths: emitting consumes it, and without a bus it
// is sunk and released here so that it does not leak. Null stands for a signal without arguments.
void CTrayService::EmitItemSignal(const char* name, GVariant* parameters) {
    if (!m_bus) {
        if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
        return;
    }
    g_dbus_connection_emit_signal(m_bus, nullptr, kItemPath, kItemInterface, name, parameters,
                                  nullptr);
}

// The status is stored even without a bus, and before the signal, so a tray that reads the Status
// property in response gets the new value. Passive asks the tray to hide the icon; the item stays
// registered.
void CTrayService::SetShown(bool shown) {
    if (shown == m_shown) return;
    m_shown = shown;
    EmitItemSignal("NewStatus", g_variant_new("(s)", shown ? "Active" : "Passive"));
}

// The signal carries no text: the tray fetches the ToolTip property afterwards, so both strings
// must be stored before it is emitted. Unchanged text returns early and saves the tray that round
// trip.
void CTrayService::SetToolTip(const std::string& title, const std::string& body) {
    if (title == m_tipTitle && body == m_tipBody) return;
    m_tipTitle = title;
    m_tipBody = body;
    EmitItemSignal("NewToolTip", nullptr);
}

void CTrayService::SetTitle(const std::string& title) {
    if (title == m_title) return;
    m_title = title;
    EmitItemSignal("NewTitle", nullptr);
}

// Walks the menu depth first and gives each item its position in m_flat as id. For Open, a popup
// with A and B, then Exit, the ids are 1, 2, 3, 4 and 5; the root lists 1, 2, 5 and the popup
// lists 3, 4. The parent's entry must already be in the list.
void CTrayService::Flatten(const std::vector<MenuItem>& items, int32_t parent) {
    for (const MenuItem& item : items) {
        FlatItem flat;
        flat.id = int32_t(m_flat.size());
        flat.parent = parent;
        // Points into the items of m_menu, not to a copy. The list is valid only as long as m_menu
        // is left unchanged, so a change of the menu has to go through SetMenu.
        flat.item = &item;
        m_flat.push_back(flat);
        // The parent is looked up by index after the push, because push_back may move the entries
        // and would invalidate a reference taken earlier.
        m_flat[size_t(parent)].children.push_back(flat.id);
        if (item.kind == MenuItem::Kind::kPopup) Flatten(item.items, flat.id);
    }
}

// The model is copied first because the flat entries point into the copy. Ids are handed out anew,
// so an id a tray remembers from before may now name another item; the raised revision and
// LayoutUpdated for id 0, the root, tell it to read the whole tree again.
void CTrayService::SetMenu(const MenuModel& menu) {
    m_menu = menu;
    m_flat.clear();
    m_flat.push_back(FlatItem{});  // the root
    Flatten(m_menu.items, 0);
    ++m_revision;
    if (m_bus) {
        g_dbus_connection_emit_signal(m_bus, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", m_revision, 0), nullptr);
    }
}

// For changes of check marks only: the flat list and its ids stay as they are. The new revision
// makes the tray ask again, and ItemProperties then fetches the current states through isChecked.
void CTrayService::RefreshStates() {
    ++m_revision;
    if (m_bus) {
        g_dbus_connection_emit_signal(m_bus, nullptr, kMenuPath, kMenuInterface, "LayoutUpdated",
                                      g_variant_new("(ui)", m_revision, 0), nullptr);
    }
}

// Gives a floating dictionary that the caller must pass on or sink. Properties at their dbusmenu
// default are left out, so an enabled item has no enabled entry. The root gets only its submenu
// mark, and an unknown id an empty dictionary.
GVariant* CTrayService::ItemProperties(int32_t id) const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    if (id > 0 && size_t(id) < m_flat.size()) {
        const MenuItem& item = *m_flat[size_t(id)].item;
        if (item.kind == MenuItem::Kind::kSeparator) {
            g_variant_builder_add(&builder, "{sv}", "type", g_variant_new_string("separator"));
        } else {
            g_variant_builder_add(&builder, "{sv}", "label",
                                  g_variant_new_string(MenuLabel(item).c_str()));
            if (item.flags & kMenuGrayed) {
                g_variant_builder_add(&builder, "{sv}", "enabled", g_variant_new_boolean(FALSE));
            }
            if (item.kind == MenuItem::Kind::kPopup) {
                g_variant_builder_add(&builder, "{sv}", "children-display",
                                      g_variant_new_string("submenu"));
            }
            // Only items flagged as checked or as check items get a mark at all. For those the
            // isChecked callback, when set, decides over the flag stored in the model, which may
            // be older than the current state.
            if (item.kind == MenuItem::Kind::kString &&
                (item.flags & (kMenuChecked | kMenuCheckItem))) {
                const bool checked = m_callbacks.isChecked ? m_callbacks.isChecked(item.commandId)
                                                           : (item.flags & kMenuChecked) != 0;
                g_variant_builder_add(&builder, "{sv}", "toggle-type",
                                      g_variant_new_string("checkmark"));
                g_variant_builder_add(&builder, "{sv}", "toggle-state",
                                      g_variant_new_int32(checked ? 1 : 0));
            }
        }
    } else if (id == 0) {
        g_variant_builder_add(&builder, "{sv}", "children-display", g_variant_new_string("submenu"));
    }
    return g_variant_builder_end(&builder);
}

// Builds the nested layout by recursion. A negative depth means no limit and is passed on as -1;
// otherwise it counts down. Depth 1 from the root gives the top items with empty child lists, and
// depth 0 gives just the item's own properties.
GVariant* CTrayService::LayoutOf(int32_t id, int32_t depth) const {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if (depth != 0 && id >= 0 && size_t(id) < m_flat.size()) {
        for (int32_t child : m_flat[size_t(id)].children) {
            g_variant_builder_add(&children, "v", LayoutOf(child, depth < 0 ? -1 : depth - 1));
        }
    }
    return g_variant_new("(i@a{sv}av)", id, ItemProperties(id), &children);
}

GVariant* CTrayService::ItemProperty(const std::string& name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string("halvern");
    if (name == "Title") return g_variant_new_string(m_title.c_str());
    if (name == "Status") return g_variant_new_string(m_shown ? "Active" : "Passive");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconName") return g_variant_new_string(m_iconName.c_str());
    if (name == "IconThemePath") return g_variant_new_string("");
    // Tells the tray that the item is more than a menu, so a primary click should arrive as
    // Activate instead of opening the menu.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    if (name == "ToolTip") {
        // The empty pixmap array is a required part of the tooltip's type; the picture is given by
        // icon name instead.
        GVariantBuilder pixmaps;
        g_variant_builder_init(&pixmaps, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", m_iconName.c_str(), &pixmaps, m_tipTitle.c_str(),
                             m_tipBody.c_str());
    }
    return nullptr;
}

GVariant* CTrayService::MenuProperty(const std::string& name) const {
    if (name == "Version") return g_variant_new_uint32(3);
    if (name == "TextDirection") return g_variant_new_string("ltr");
    if (name == "Status") return g_variant_new_string("normal");
    if (name == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
}

// Both objects share this getter, so the path decides whose property is meant. GDBus requires the
// error to be set whenever null is returned, which the unknown-name case takes care of.
GVariant* CTrayService::OnGetProperty(GDBusConnection*, const gchar*, const gchar* path,
                                      const gchar*, const gchar* property, GError** error,
                                      gpointer self) {
    auto* service = static_cast<CTrayService*>(self);
    GVariant* value = std::string(path) == kItemPath ? service->ItemProperty(property)
                                                     : service->MenuProperty(property);
    if (!value) {
        g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", property);
    }
    return value;
}

// Handles the calls of both objects in one chain, which works because their method names do not
// overlap. Every path must answer the invocation exactly once. Answering gives it up, and strings
// borrowed from the parameters may not be used after that.
void CTrayService::OnMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                const gchar* method, GVariant* parameters,
                                GDBusMethodInvocation* invocation, gpointer self) {
    auto* service = static_cast<CTrayService*>(self);
    const std::string name = method;
    if (name == "Activate" || name == "SecondaryActivate") {
        // Answered before the callback, so the tray is not kept waiting while the owner shows its
        // window. The service is not touched after the callback returns.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (service->m_callbacks.activate) service->m_callbacks.activate();
        return;
    }
    if (name == "ContextMenu" || name == "Scroll") {
        g_dbus_method_invocation_return_value(invocation, nullptr);
        return;
    }
    if (name == "GetLayout") {
        gint32 parent = 0, depth = -1;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ii@as)", &parent, &depth, &names);
        if (names) g_variant_unref(names);
        // An unknown parent, such as an id from before a SetMenu, is answered with the whole tree
        // from the root.
        if (parent < 0 || size_t(parent) >= service->m_flat.size()) parent = 0;
        // Before the first SetMenu the list is empty; a bare root makes the answer a valid empty
        // menu.
        if (service->m_flat.empty()) service->m_flat.push_back(FlatItem{});
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(u@(ia{sv}av))", service->m_revision,
                                      service->LayoutOf(parent, depth)));
        return;
    }
    if (name == "GetGroupProperties") {
        GVariantIter* ids = nullptr;
        GVariant* names = nullptr;
        g_variant_get(parameters, "(ai@as)", &ids, &names);
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ia{sv})"));
        gint32 id = 0;
        while (ids && g_variant_iter_loop(ids, "i", &id)) {
            // Ids outside the list are skipped, so the answer may hold fewer entries than were
            // asked for.
            if (id >= 0 && size_t(id) < service->m_flat.size()) {
                g_variant_builder_add(&builder, "(i@a{sv})", id, service->ItemProperties(id));
            }
        }
        if (ids) g_variant_iter_free(ids);
        if (names) g_variant_unref(names);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &builder));
        return;
    }
    if (name == "GetProperty") {
        gint32 id = 0;
        const gchar* property = nullptr;
        g_variant_get(parameters, "(i&s)", &id, &property);
        GVariant* all = service->ItemProperties(id);
        GVariant* value = g_variant_lookup_value(all, property, nullptr);
        // The dictionary is still floating and is not handed to anyone, so it is sunk and released
        // here.
        g_variant_unref(g_variant_ref_sink(all));
        // The reply's type demands a value, so a property the item does not have is answered with
        // an empty string instead of an error.
        if (!value) value = g_variant_new_string("");
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
        return;
    }
    if (name == "Event") {
        gint32 id = 0;
        const gchar* event = nullptr;
        GVariant* data = nullptr;
        guint32 timestamp = 0;
        g_variant_get(parameters, "(i&svu)", &id, &event, &data, &timestamp);
        if (data) g_variant_unref(data);
        // Must be worked out before the answer below: event points into the parameters, which may
        // be freed along with the invocation.
        const bool clicked = std::string(event) == "clicked";
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Id 0 is the root and has no menu item behind it, so it is excluded. Popups, separators
        // and grayed items are ignored even if a tray reports a click on them.
        if (clicked && id > 0 && size_t(id) < service->m_flat.size()) {
            const MenuItem& item = *service->m_flat[size_t(id)].item;
            if (item.kind == MenuItem::Kind::kString && !(item.flags & kMenuGrayed) &&
                service->m_callbacks.command) {
                // Nothing reads item after this call, since a command that leads to SetMenu would
                // rebuild the list it belongs to.
                service->m_callbacks.command(item.commandId);
            }
        }
        return;
    }
    if (name == "EventGroup") {
        // A null builder stands for an empty array in GLib's format strings.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", nullptr));
        return;
    }
    if (name == "AboutToShow") {
        // The check items' states are read with the layout: it is always
        // worth reading again.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", TRUE));
        return;
    }
    if (name == "AboutToShowGroup") {
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(aiai)", nullptr, nullptr));
        return;
    }
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "Unknown method %s", method);
}
