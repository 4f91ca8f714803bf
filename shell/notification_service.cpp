/*
 * Sends desktop notifications over the D-Bus session bus without waiting for the answer. Show
 * connects on first use unless the constructor was given a bus, then starts a call whose result
 * reaches OnReply. The cancellable ties the pending calls to the object's life, and one flag keeps
 * failures to a single log entry.
 */
#include "shell/notification_service.h"

#include <gio/gio.h>

#include "core/engine_log.h"
#include "shell/app_icon.h"

namespace {

constexpr const char kNotifications[] = "org.freedesktop.Notifications";
constexpr const char kNotificationsPath[] = "/org/freedesktop/Notifications";

}  // namespace

CNotificationService::CNotificationService(GDBusConnection* bus) : m_cancel(g_cancellable_new()) {
    if (bus) {
        // Takes a reference of its own, which the destructor drops. Marking the bus as tried keeps
        // Show from connecting by itself.
        m_bus = G_DBUS_CONNECTION(g_object_ref(bus));
        m_busTried = true;
    }
}

CNotificationService::~CNotificationService() {
    // A reply still on its way finds the cancelled flag and leaves us alone.
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
    if (m_bus) g_object_unref(m_bus);
}

void CNotificationService::Show(const std::string& title, const std::string& text,
                                uint32_t timeoutMs) {
    if (!m_busTried) {
        // Set before the attempt, so a failed connection is not tried again and later calls return
        // at the check below.
        m_busTried = true;
        GError* error = nullptr;
        // The session bus is the one the desktop itself runs on: connecting
        // is local and quick, and this happens once.
        m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, m_cancel, &error);
        if (!m_bus) {
            AppendEngineLog(std::string("No session bus for notifications: ") +
                            (error ? error->message : "?"));
            m_failureLogged = true;
        }
        g_clear_error(&error);
    }
    if (!m_bus) return;
    GVariantBuilder actions, hints;
    // The actions stay empty, so the builder needs its type stated. g_variant_new consumes both
    // builders, and they need no clearing.
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("halvern"));
    // 0 becomes -1, which leaves the time to the desktop; 5000 is passed on as 5000.
    const int32_t expire = timeoutMs ? int32_t(timeoutMs) : -1;
    g_dbus_connection_call(m_bus, kNotifications, kNotificationsPath, kNotifications, "Notify",
                           g_variant_new("(susssasa{sv}i)", "Halvern", 0u, kAppIconName,
                                         title.c_str(), text.c_str(), &actions, &hints, expire),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_cancel,
                           OnReply, this);
}

void CNotificationService::OnReply(GObject* source, GAsyncResult* result, void* self) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    // After a cancel the object may be gone, so self must not be touched before this check.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return;
    }
    auto* me = static_cast<CNotificationService*>(self);
    if (error && !me->m_failureLogged) {
        me->m_failureLogged = true;
        AppendEngineLog(std::string("The desktop shows no notifications: ") + error->message);
    }
    g_clear_error(&error);
}
