// ctest-labels: dbus
// ctest-timeout: 60
// The tray menu as a notification area reads it over the session bus of the
// test run: a check item's check mark follows its command's state, read
// each time, and a change of state makes the hosts read the menu again.
#include "shell/tray_service.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "shell/command_ids.h"
#include "shell/main_menu.h"
#include "tests/support/hang_guard.h"

namespace {

::testing::AssertionResult Pump(const std::function<bool()>& done, int boundMs = 20000) {
    // Runs the main loop on this thread until done() holds or the time is up. The iterations do
    // not block, because a blocking one could sleep past the deadline when no event arrives. D-Bus
    // replies and signals reach the test only while this loop runs.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    return testsupport::Awaited(done(), boundMs);
}

// An item's dbusmenu properties, by label.
using Properties = std::map<std::string, std::map<std::string, std::string>>;

// Puts both ends of the bus in one process: CTrayService exports the menu, and m_host reads it as
// a desktop's notification area would. Both are served by the default main context, so the host
// must never wait with a synchronous call to the service; it would block the loop that has to
// answer.
class TrayServiceMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
        // A fatal failure here skips the test body but still runs TearDown, which is why TearDown
        // accepts a null m_host.
        ASSERT_TRUE(address && *address) << "no bus: run the tests under dbus-run-session";
        // A connection of its own plays the notification area.
        m_host = g_dbus_connection_new_for_address_sync(
            address,
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(m_host, nullptr);
        // No sender is given, so the signal counts from whichever bus name sends it on the menu
        // path. The count rises only while the main loop is pumped.
        m_signal = g_dbus_connection_signal_subscribe(
            m_host, nullptr, "com.canonical.dbusmenu", "LayoutUpdated", CTrayService::kMenuPath,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
               gpointer self) { ++static_cast<TrayServiceMenuTest*>(self)->m_layoutUpdates; },
            this, nullptr);
        CTrayService::Callbacks callbacks;
        // Reads m_balloons at each call, so a test changes the state by setting the field. Setting
        // it tells the service nothing; RefreshStates does that.
        callbacks.isChecked = [this](int id) { return id == kCmdEnableBalloon && m_balloons; };
        callbacks.command = [this](int id) { m_commands.push_back(id); };
        m_service = std::make_unique<CTrayService>(std::move(callbacks));
        // The items as the tray menu's map gives them.
        const XmlMenuItemMap items = TrayMenuItems();
        MenuModel menu;
        // One plain command and one check item, so a test can see that only the second gets toggle
        // properties. The names double as captions, which makes them the keys of ReadLayout's
        // result.
        for (const char* name : {"RestoreWindow", "EnableBalloon"}) {
            MenuItem item;
            item.caption = name;
            item.commandId = items.at(name).commandId;
            item.flags = items.at(name).flags;
            menu.items.push_back(item);
        }
        m_service->SetMenu(menu);
    }
    void TearDown() override {
        // The service goes first, while the fields its callbacks use through this still exist.
        m_service.reset();
        if (m_host) {
            // Unsubscribed before the connection is released, since the handler holds a raw
            // pointer to this fixture.
            g_dbus_connection_signal_unsubscribe(m_host, m_signal);
            g_object_unref(m_host);
        }
    }

    // GetLayout of the whole menu, as a host asks for it.
    Properties ReadLayout() {
        Properties read;
        // Parent 0 is the root, depth -1 asks for all levels, and the empty name list asks for all
        // properties. The call takes over the floating parameters, so they are not released here.
        GVariant* reply = Call("GetLayout", g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
        if (!reply) return read;
        guint32 revision = 0;
        GVariant* root = nullptr;
        g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
        // A layout node is (id, properties, children); index 2 is the children and index 1, below,
        // the properties.
        GVariant* children = g_variant_get_child_value(root, 2);
        for (gsize i = 0; i < g_variant_n_children(children); ++i) {
            // Each child sits inside a variant and has to be unwrapped before its fields can be
            // read. Every step returns a new reference, released at the end of the pass.
            GVariant* boxed = g_variant_get_child_value(children, i);
            GVariant* child = g_variant_get_variant(boxed);
            GVariant* props = g_variant_get_child_value(child, 1);
            std::map<std::string, std::string> values;
            GVariantIter iter;
            g_variant_iter_init(&iter, props);
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            // The loop call frees the previous value itself, and "&s" lends the key without a
            // copy. Leaving the loop early would leak the current value.
            while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
                if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
                    values[key] = g_variant_get_string(value, nullptr);
                } else {
                    // Printed without type annotations, so an int32 1 becomes "1" and can be
                    // compared as text.
                    gchar* text = g_variant_print(value, FALSE);
                    values[key] = text;
                    g_free(text);
                }
            }
            // An item without a label lands under the empty key.
            read[values["label"]] = values;
            g_variant_unref(props);
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(reply);
        return read;
    }
    // Makes an asynchronous call and pumps until it ends, so the service in this same thread can
    // answer. Returns null on a D-Bus error; otherwise the caller owns the reply.
    GVariant* Call(const char* method, GVariant* parameters) {
        struct Result {
            GVariant* reply = nullptr;
            bool done = false;
        } result;
        // The callback writes into result on this stack frame. The call's own limit of 5000 ms
        // ends it well before Pump gives up at 20000 ms, so the callback runs while the frame
        // still exists.
        g_dbus_connection_call(
            m_host, m_service->GetBusName().c_str(), CTrayService::kMenuPath, "com.canonical.dbusmenu",
            method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* async, gpointer data) {
                auto* result = static_cast<Result*>(data);
                result->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), async, nullptr);
                result->done = true;
            },
            &result);
        EXPECT_TRUE(Pump([&] { return result.done; })) << method;
        return result.reply;
    }

    GDBusConnection* m_host = nullptr;
    guint m_signal = 0;
    int m_layoutUpdates = 0;
    bool m_balloons = true;
    std::vector<int> m_commands;
    std::unique_ptr<CTrayService> m_service;
};

TEST_F(TrayServiceMenuTest, EnableBalloonShowsItsCheckWhileTheSettingIsOn) {
    Properties layout = ReadLayout();
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(layout["EnableBalloon"]["toggle-type"], "checkmark");
    EXPECT_EQ(layout["EnableBalloon"]["toggle-state"], "1");
    // The property must be absent on a plain command, not merely empty.
    EXPECT_EQ(layout["RestoreWindow"].count("toggle-type"), 0u);

    // Off: the item stays a check item, without its check; the owner's
    // refresh tells the hosts to read the menu again.
    m_balloons = false;
    // Compared with a count taken now, because setting the menu may already have sent updates.
    const int updates = m_layoutUpdates;
    m_service->RefreshStates();
    ASSERT_TRUE(Pump([&] { return m_layoutUpdates > updates; }));
    layout = ReadLayout();
    EXPECT_EQ(layout["EnableBalloon"]["toggle-type"], "checkmark");
    EXPECT_EQ(layout["EnableBalloon"]["toggle-state"], "0");

    // A host that asks before showing the menu is told to read it again.
    GVariant* reply = Call("AboutToShow", g_variant_new("(i)", 0));
    ASSERT_NE(reply, nullptr);
    gboolean needUpdate = FALSE;
    g_variant_get(reply, "(b)", &needUpdate);
    g_variant_unref(reply);
    EXPECT_TRUE(needUpdate);
}

}  // namespace
