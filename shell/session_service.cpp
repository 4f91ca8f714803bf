/*
 * Runs two chains of asynchronous D-Bus calls over one connection and one cancellable. In the
 * first, Update records the wish, UPower or the power-supply folder names the power source, and
 * Decide takes or drops logind's sleep inhibitor, held as a file descriptor. In the second,
 * ShutdownComputer asks CanPowerOff, then ScheduleShutdown and, if that is refused, PowerOff;
 * Finish reports the outcome. Reply handlers check for cancellation before they touch the object,
 * because the destructor cancels without waiting for them.
 */
#include "shell/session_service.h"

#include <dirent.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "core/engine_log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "engine/task_api.h"

namespace {

constexpr const char kLogin[] = "org.freedesktop.login1";
constexpr const char kLoginPath[] = "/org/freedesktop/login1";
constexpr const char kLoginManager[] = "org.freedesktop.login1.Manager";
constexpr const char kUPower[] = "org.freedesktop.UPower";
constexpr const char kUPowerPath[] = "/org/freedesktop/UPower";
// In microseconds, the unit of g_get_real_time and of logind's schedule: 10 s is 10,000,000.
constexpr int64_t kShutdownDelayUs = 10 * 1000000LL;

// The kernel ends these values with a newline, so "Mains\n" must be trimmed before it is compared.
// An unreadable file gives an empty text, which matches none of the values looked for.
std::string TrimmedFile(const std::string& path) {
    std::string text;
    if (!ReadFileToString(path, text)) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// A null error counts as not cancelled, so the handlers can ask without testing it first.
bool Cancelled(GError* error) {
    return g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
}

// Ends a call made with a reply handler. False when it was cancelled: the
// service may be gone, so the handler must touch nothing. Otherwise `reply`
// (null when the call failed) and `error` are the handler's to free.
bool FinishCall(GObject* source, GAsyncResult* result, GVariant*& reply, GError*& error) {
    reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!Cancelled(error)) return true;
    g_error_free(error);
    if (reply) g_variant_unref(reply);
    return false;
}

}  // namespace

CSessionService::CSessionService(GDBusConnection* bus, std::string powerSupplyFolder)
    : m_powerSupplyFolder(std::move(powerSupplyFolder)) {
    m_cancel = g_cancellable_new();
    if (bus) {
        // The service holds its own reference, which the destructor drops. Setting both flags
        // keeps Bus from connecting to the system bus and ShutdownComputer from waiting for it.
        m_bus = G_DBUS_CONNECTION(g_object_ref(bus));
        m_busTried = true;
        m_busPending = false;
    }
}

// A shutdown still being negotiated ends here without its done being called, since the cancelled
// replies return before Finish.
CSessionService::~CSessionService() {
    // Replies still on their way find the cancelled flag and leave us alone.
    g_cancellable_cancel(m_cancel);
    g_object_unref(m_cancel);
    Release();
    if (m_bus) g_object_unref(m_bus);
}

// Connects once: the first call starts the connection and normally returns null, and later calls
// return m_bus, which stays null if connecting failed.
GDBusConnection* CSessionService::Bus() {
    if (!m_busTried) {
        m_busTried = true;
        g_bus_get(G_BUS_TYPE_SYSTEM, m_cancel, OnBusReady, this);
    }
    return m_bus;
}

void CSessionService::OnBusReady(GObject*, GAsyncResult* result, void* self) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    if (Cancelled(error)) {
        g_error_free(error);
        if (bus) g_object_unref(bus);
        return;
    }
    auto* me = static_cast<CSessionService*>(self);
    if (!bus) {
        AppendEngineLog(std::string("No system bus: ") + (error ? error->message : "?"));
    }
    g_clear_error(&error);
    me->m_bus = bus;
    me->m_busPending = false;
    // Goes on even when the connection failed: AskPowerOff then finds no bus and reports false, so
    // the caller still gets an answer.
    if (me->m_shutdownWaiting) {
        me->m_shutdownWaiting = false;
        me->AskPowerOff();
    }
}

// Any mains supply settles the answer, whatever the batteries say: one online gives 1, all offline
// give 0. With none listed, a discharging battery gives 0, but a full or charging one gives -1, as
// does a folder that cannot be opened.
int CSessionService::MainsFromPowerSupplies(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return -1;
    bool sawMains = false, mainsOnline = false, discharging = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string base = folder + "/" + entry->d_name;
        const std::string type = TrimmedFile(base + "/type");
        if (type == "Mains") {
            sawMains = true;
            if (TrimmedFile(base + "/online") == "1") mainsOnline = true;
        } else if (type == "Battery" && TrimmedFile(base + "/status") == "Discharging") {
            discharging = true;
        }
    }
    closedir(dir);
    if (sawMains) return mainsOnline ? 1 : 0;
    return discharging ? 0 : -1;
}

void CSessionService::Recheck() {
    const bool avoid = SettingFlag<Setting::AvoidEnterSuspendMode>();
    const bool active = tasks::AnyActive();
    Update(avoid && active);
}

void CSessionService::Update(bool wantedOnMains) {
    // Stored before any call goes out, so that replies arriving later judge by the newest wish and
    // not by the one that started them.
    m_wanted = wantedOnMains;
    if (!m_wanted) {
        Release();
        return;
    }
    // Update may come again before UPower has answered; the query on its way will serve this wish
    // too.
    if (m_powerQueryPending) return;
    GDBusConnection* bus = Bus();
    if (!bus) {
        // Unknown (-1) passes as mains here, but without a bus Decide cannot take an inhibitor, so
        // this path can only let one go.
        Decide(MainsFromPowerSupplies(m_powerSupplyFolder) != 0);
        return;
    }
    m_powerQueryPending = true;
    g_dbus_connection_call(bus, kUPower, kUPowerPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kUPower, "OnBattery"), G_VARIANT_TYPE("(v)"),
                           G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_cancel, OnPowerReply, this);
}

void CSessionService::OnPowerReply(GObject* source, GAsyncResult* result, void* self) {
    GVariant* reply = nullptr;
    GError* error = nullptr;
    if (!FinishCall(source, result, reply, error)) return;
    auto* me = static_cast<CSessionService*>(self);
    me->m_powerQueryPending = false;
    int mains = -1;
    if (reply) {
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        // The property comes wrapped in a variant that may hold another type; reading it as a
        // boolean needs this check. OnBattery true becomes mains 0.
        if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
            mains = g_variant_get_boolean(value) ? 0 : 1;
        }
        if (value) g_variant_unref(value);
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    // Reached after a failed call as well as after a value of the wrong type.
    if (mains < 0) mains = MainsFromPowerSupplies(me->m_powerSupplyFolder);
    me->Decide(mains != 0);
}

void CSessionService::Decide(bool onMains) {
    if (!m_wanted || !onMains) {
        Release();
        return;
    }
    // One inhibitor is enough: a second request while one is held or on its way would overwrite
    // the first descriptor and leave it open.
    if (m_inhibitFd >= 0 || m_inhibitPending) return;
    GDBusConnection* bus = Bus();
    if (!bus) return;
    m_inhibitPending = true;
    g_dbus_connection_call_with_unix_fd_list(
        bus, kLogin, kLoginPath, kLoginManager, "Inhibit",
        g_variant_new("(ssss)", "sleep", "Halvern", "Transfers are running", "block"),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, m_cancel,
        OnInhibitReply, this);
}

void CSessionService::OnInhibitReply(GObject* source, GAsyncResult* result, void* self) {
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                      &fds, result, &error);
    if (Cancelled(error)) {
        g_error_free(error);
        if (reply) g_variant_unref(reply);
        // The list closes the descriptors it still owns, so an inhibitor granted after
        // cancellation is let go.
        if (fds) g_object_unref(fds);
        return;
    }
    auto* me = static_cast<CSessionService*>(self);
    me->m_inhibitPending = false;
    int fd = -1;
    if (reply && fds) {
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        // This is a duplicate of the list's descriptor, so it stays open when the list is released
        // below and must be closed by this class. A failure gives -1.
        fd = g_unix_fd_list_get(fds, index, nullptr);
    } else if (error) {
        AppendEngineLog(std::string("Cannot keep the system from sleeping: ") + error->message);
    }
    if (reply) g_variant_unref(reply);
    if (fds) g_object_unref(fds);
    g_clear_error(&error);
    if (fd < 0) return;
    if (!me->m_wanted) {
        close(fd);  // not wanted any more by the time it came
        return;
    }
    me->m_inhibitFd = fd;
}

// Closing the descriptor is what ends the inhibitor in logind. Clearing m_wanted covers a request
// still on its way: its reply will see the flag and close the new descriptor, unless Update has
// wanted it again by then.
void CSessionService::Release() {
    m_wanted = false;
    if (m_inhibitFd >= 0) close(m_inhibitFd);
    m_inhibitFd = -1;
}

// One done is held at a time, so a new call replaces one that has not been answered yet.
void CSessionService::ShutdownComputer(std::function<void(bool)> done) {
    m_shutdownDone = std::move(done);
    Release();
    Bus();
    // Pending is also cleared when connecting fails, so a missing bus goes on to AskPowerOff and
    // is reported as false instead of waiting.
    if (m_busPending) {
        m_shutdownWaiting = true;  // continued when the bus is there
        return;
    }
    AskPowerOff();
}

void CSessionService::AskPowerOff() {
    GDBusConnection* bus = Bus();
    if (!bus) {
        Finish(false);
        return;
    }
    g_dbus_connection_call(bus, kLogin, kLoginPath, kLoginManager, "CanPowerOff", nullptr,
                           G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, m_cancel,
                           OnCanPowerOffReply, this);
}

void CSessionService::OnCanPowerOffReply(GObject* source, GAsyncResult* result, void* self) {
    GVariant* reply = nullptr;
    GError* error = nullptr;
    if (!FinishCall(source, result, reply, error)) return;
    auto* me = static_cast<CSessionService*>(self);
    std::string answer;
    if (reply) {
        const gchar* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        answer = text ? text : "";
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    // Other answers go on, among them "challenge", which means authentication is needed. So does
    // the empty text left by a failed call: the schedule request then decides.
    if (answer == "no" || answer == "na") {
        AppendEngineLog("The system does not allow this user to power off.");
        me->Finish(false);
        return;
    }
    // The wall message has no reply handler, so its failure does not hold up the power-off.
    GDBusConnection* bus = G_DBUS_CONNECTION(source);
    // The wall message goes first, so it is there when the schedule is announced.
    g_dbus_connection_call(
        bus, kLogin, kLoginPath, kLoginManager, "SetWallMessage",
        g_variant_new("(sb)", "Halvern: all tasks are finished; powering off.", TRUE), nullptr,
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, me->m_cancel, nullptr, nullptr);
    // The schedule takes a point in wall-clock time, not a delay, so the 10 s are added to the
    // present time.
    const guint64 when = guint64(g_get_real_time() + kShutdownDelayUs);
    g_dbus_connection_call(bus, kLogin, kLoginPath, kLoginManager, "ScheduleShutdown",
                           g_variant_new("(st)", "poweroff", when), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, me->m_cancel, OnScheduleReply, me);
}

void CSessionService::OnScheduleReply(GObject* source, GAsyncResult* result, void* self) {
    GVariant* reply = nullptr;
    GError* error = nullptr;
    if (!FinishCall(source, result, reply, error)) return;
    auto* me = static_cast<CSessionService*>(self);
    if (reply) {
        g_variant_unref(reply);
        // True means that logind took the schedule; the machine is still running at this point.
        me->Finish(true);
        return;
    }
    AppendEngineLog(std::string("The scheduled power-off was refused: ") +
                    (error ? error->message : "?"));
    g_clear_error(&error);
    // The done callback is kept for this second attempt, whose reply reports the result.
    me->PowerOff();
}

void CSessionService::PowerOff() {
    GDBusConnection* bus = Bus();
    if (!bus) {
        Finish(false);
        return;
    }
    // Interactive: logind may ask the user, and its inhibitors still count.
    g_dbus_connection_call(bus, kLogin, kLoginPath, kLoginManager, "PowerOff",
                           g_variant_new("(b)", TRUE), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kCallTimeoutMs, m_cancel, OnPowerOffReply, this);
}

void CSessionService::OnPowerOffReply(GObject* source, GAsyncResult* result, void* self) {
    GVariant* reply = nullptr;
    GError* error = nullptr;
    if (!FinishCall(source, result, reply, error)) return;
    auto* me = static_cast<CSessionService*>(self);
    if (!reply) {
        AppendEngineLog(std::string("The power-off was refused: ") +
                        (error ? error->message : "?"));
    } else {
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    // The reply was released above; here its pointer is only compared with null and not read.
    me->Finish(reply != nullptr);
}

// The callback is moved out and the member cleared before the call, so a done that starts another
// shutdown can store its own without losing it.
void CSessionService::Finish(bool accepted) {
    auto done = std::move(m_shutdownDone);
    m_shutdownDone = nullptr;
    if (done) done(accepted);
}
