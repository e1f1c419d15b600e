/*
 * Runs GTK's native folder chooser to completion on the calling thread and returns the accepted
 * folder, setting GTK up on first use.
 */
#include "platform/desktop/folder_dialog.h"

#include <gtk/gtk.h>

namespace corvane {

namespace {

// Lets GTK finish what is queued, such as unmapping the closed dialog.
void flush_gtk_events() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

}  // namespace

std::optional<std::filesystem::path> pick_folder() {
    // Tried once per process: after a failure, such as no display, later calls return empty at
    // once.
    static const bool gtk_ready = gtk_init_check(nullptr, nullptr);
    if (!gtk_ready) return std::nullopt;

    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        // Null when the choice has no local path; `chosen` then stays empty, as after a cancel.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
    flush_gtk_events();
    return chosen;
}

}  // namespace corvane
