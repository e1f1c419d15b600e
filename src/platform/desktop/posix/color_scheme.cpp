/*
 * Follows the desktop's preference over D-Bus on a thread with its own GLib main context. The
 * thread subscribes to changes, reads the current value once, reports its first answer and then
 * runs the main loop, where signals reach set(). The mutex guards the loop pointer and the
 * stopping flag, through which the destructor ends the loop before joining.
 */
#include "platform/desktop/color_scheme.h"

#include <gio/gio.h>

#include <utility>

namespace corvane {

namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";

// The portal wraps the value in one or two variants, depending on its version.
bool unwrap_uint(GVariant* value, unsigned& out) {
    // Takes its own reference, so each layer can be released as the next is opened while the
    // caller's value stays valid. A variant in a variant around uint32 1 takes two rounds and
    // gives 1; any other inner type leaves `out` untouched.
    GVariant* v = g_variant_ref(value);
    while (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    bool ok = g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32);
    if (ok) out = g_variant_get_uint32(v);
    g_variant_unref(v);
    return ok;
}

}  // namespace

struct ColorSchemeWatcher::State {
    // The thread's main loop while it runs.
    GMainLoop* loop = nullptr;
};

// thread_ is declared last, so the members that run() uses exist before it starts. `on_change` may
// be called before this constructor returns.
ColorSchemeWatcher::ColorSchemeWatcher(std::function<void()> on_change)
    : on_change_(std::move(on_change)), state_(std::make_unique<State>()), thread_([this] { run(); }) {
    wait_for_first_answer();
}

ColorSchemeWatcher::~ColorSchemeWatcher() {
    {
        // Held across the check and the invoke, so that run() cannot clear and release the loop in
        // between.
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Quits from inside the loop, so a loop that has not started yet
        // still ends as soon as it does.
        if (state_->loop)
            g_main_context_invoke(
                g_main_loop_get_context(state_->loop),
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                state_->loop);
    }
    thread_.join();
}

void ColorSchemeWatcher::run() {
    GMainContext* context = g_main_context_new();
    // Must precede the subscription: GLib delivers signals to the context that is the thread's
    // default at that moment.
    g_main_context_push_thread_default(context);
    GMainLoop* loop = g_main_loop_new(context, FALSE);

    auto answer = [this] {
        std::lock_guard lock(mutex_);
        ready_ = true;
        answered_.notify_all();
    };

    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    guint subscription = 0;
    if (bus) {
        // Subscribed before the read, so a change that arrives meanwhile waits in the context
        // until the loop runs.
        subscription = g_dbus_connection_signal_subscribe(
            bus, portal_name, settings_interface, "SettingChanged", portal_path, appearance,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* parameters, gpointer self) {
                const gchar* ns = nullptr;
                const gchar* key = nullptr;
                GVariant* value = nullptr;
                // The strings are borrowed from `parameters`; only `value` needs releasing.
                g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
                unsigned scheme = 0;
                if (g_strcmp0(ns, appearance) == 0 && g_strcmp0(key, color_scheme_key) == 0 &&
                    unwrap_uint(value, scheme))
                    static_cast<ColorSchemeWatcher*>(self)->set(scheme);
                g_variant_unref(value);
            },
            this, nullptr);

        GVariant* reply = g_dbus_connection_call_sync(
            bus, portal_name, portal_path, settings_interface, "Read",
            g_variant_new("(ss)", appearance, color_scheme_key), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply) {
            unsigned scheme = 0;
            GVariant* value = g_variant_get_child_value(reply, 0);
            if (unwrap_uint(value, scheme)) set(scheme);
            g_variant_unref(value);
            g_variant_unref(reply);
        }
    }
    // Reached without a bus or a reply too, so the constructor need not sit out its full wait.
    answer();

    bool run_loop = false;
    {
        std::lock_guard lock(mutex_);
        // If stopping_ is already set, the destructor found no loop to quit, so starting one would
        // block its join forever.
        if (bus && !stopping_) {
            state_->loop = loop;
            run_loop = true;
        }
    }
    if (run_loop) g_main_loop_run(loop);

    {
        std::lock_guard lock(mutex_);
        state_->loop = nullptr;
    }
    if (bus) {
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_object_unref(bus);
    }
    g_main_loop_unref(loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace corvane
