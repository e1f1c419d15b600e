// A stand-in for the desktop portal's settings interface, for the window
// test: answers Read for "org.freedesktop.appearance" "color-scheme" with the
// value given on the command line, and switches to dark on SIGUSR1 and to
// light on SIGUSR2, announcing each change with SettingChanged.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

namespace {

// GDBus checks each call against this description before on_call runs, so a Read with other
// argument types is refused without reaching it.
const char* introspection = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

// Set from the command line before the loop starts and by change() afterwards. Everything that
// touches it runs on the main loop's thread, so it needs no lock.
guint32 scheme = 0;
// Null until the bus-acquired callback in main() stores it.
GDBusConnection* connection = nullptr;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    // "&s" borrows the strings from parameters, so they are not freed here and are valid only as
    // long as it is.
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    if (g_strcmp0(method, "Read") == 0 && g_strcmp0(ns, "org.freedesktop.appearance") == 0 &&
        g_strcmp0(key, "color-scheme") == 0) {
        // Like older portals, the value comes wrapped in a second variant.
        GVariant* inner = g_variant_new_variant(g_variant_new_uint32(scheme));
        // With scheme 1 the reply is a variant holding a variant holding uint32 1, while
        // SettingChanged carries the number in a single variant.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
        // An invocation takes exactly one reply, so the error below must not be reached after a
        // value was returned.
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
}

GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                 gpointer) {
    return g_variant_new_uint32(1);
}

// Runs from the main loop rather than inside a signal handler, so it may use GDBus and stdio. The
// value is 1 for SIGUSR1 and 2 for SIGUSR2.
gboolean change(gpointer value) {
    scheme = GPOINTER_TO_UINT(value);
    // Before the bus is reached nothing is announced, but the stored value still answers a later
    // Read.
    if (connection)
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/portal/desktop",
                                      "org.freedesktop.portal.Settings", "SettingChanged",
                                      g_variant_new("(ssv)", "org.freedesktop.appearance",
                                                    "color-scheme", g_variant_new_uint32(scheme)),
                                      nullptr);
    std::printf("scheme %u\n", scheme);
    // A piped stdout is block buffered; without the flush a reader would not see the line until
    // exit.
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument the value stays 0, and atoi also gives 0 for text that is not a number.
    if (argc > 1) scheme = static_cast<guint32>(std::atoi(argv[1]));
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // Being static lets the lambda below use it without a capture, which it needs to convert to a
    // plain function pointer. There is no setter because the one property is read-only.
    static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // The bus-acquired callback comes before the name-acquired one, so the object is already
    // registered when "ready" is printed. The last callback ends the process with status 1 if the
    // name cannot be had.
    g_bus_own_name(
        G_BUS_TYPE_SESSION, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* c, const gchar*, gpointer data) {
            connection = c;
            g_dbus_connection_register_object(c, "/org/freedesktop/portal/desktop",
                                              static_cast<GDBusNodeInfo*>(data)->interfaces[0],
                                              &vtable, nullptr, nullptr, nullptr);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer) {
            std::fprintf(stderr, "fake portal: cannot own the portal's name\n");
            std::exit(1);
        },
        info, nullptr);
    g_unix_signal_add(SIGUSR1, change, GUINT_TO_POINTER(1));
    g_unix_signal_add(SIGUSR2, change, GUINT_TO_POINTER(2));
    // Ends the loop so that main() returns 0 instead of the process dying from the signal.
    g_unix_signal_add(SIGTERM, [](gpointer l) {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    return 0;
}
