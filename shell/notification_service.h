#pragma once
// Desktop notifications over org.freedesktop.Notifications on the session
// bus, with the program's icon: a task's completion is told whether or not
// the window sits in a tray (and on desktops with no tray at all). Calls are
// asynchronous; a failure is logged once. User-interface thread only.
#include <cstdint>
#include <string>

struct _GDBusConnection;
struct _GCancellable;
struct _GObject;
struct _GAsyncResult;

class CNotificationService {
public:
    // bus nullptr: the session bus, connected on first use.
    explicit CNotificationService(_GDBusConnection* bus = nullptr);
    ~CNotificationService();
    CNotificationService(const CNotificationService&) = delete;
    CNotificationService& operator=(const CNotificationService&) = delete;

    // timeoutMs 0: the server's own time.
    void Show(const std::string& title, const std::string& text, uint32_t timeoutMs);

    static constexpr int kCallTimeoutMs = 5000;

private:
    static void OnReply(_GObject* source, _GAsyncResult* result, void* self);

    _GDBusConnection* m_bus = nullptr;
    _GCancellable* m_cancel = nullptr;
    bool m_busTried = false;
    bool m_failureLogged = false;
};
