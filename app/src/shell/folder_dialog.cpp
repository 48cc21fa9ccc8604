/*
 * Asks for a folder with the native GTK chooser while the calling thread blocks. pick() posts a
 * job that builds and shows the dialog, then sleeps on a shared Answer; on_response() fills that
 * Answer and wakes it. The caller must not be on the thread that runs the GTK loop, because the
 * response is handled there. A path means accepted, an empty optional means cancelled, and an
 * error means the dialog could not be posted.
 */
#include "kalvera/shell/folder_dialog.hpp"

#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "kalvera/shell/print.hpp"
#include "kalvera_i18n/language.hpp"

namespace kalvera::shell::folder_dialog {

namespace {

// Held by shared_ptr on both sides: pick() can give up and return while the dialog is still open,
// and on_response() may write here afterwards.
struct Answer {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> folder;
};

struct Pending {
    std::shared_ptr<Answer> answer;
    GtkFileChooserNative* dialog = nullptr;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    // Takes back the Pending that pick() allocated for this handler, so it is freed when the
    // handler returns.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::optional<std::string> folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (name != nullptr) folder = std::string(name);
        g_free(name);
    }
    // Drops the reference that gtk_file_chooser_native_new() gave out; the filename has to be read
    // before this.
    g_object_unref(dialog);
    {
        std::lock_guard lock(pending->answer->mutex);
        pending->answer->folder = std::move(folder);
        pending->answer->done = true;
    }
    pending->answer->cv.notify_all();
}

}  // namespace

std::expected<std::optional<std::string>, std::string> pick(const std::string& title,
                                                            const std::optional<std::string>& start) {
    const std::string no_window(
        kalvera_i18n::pick("Ordner wählen geht nur im Kalvera-Fenster; den Pfad bitte eintragen.",
                           "Choosing a folder needs the Kalvera window; please type the path."));
    if (!print::shell_loop_running()) return std::unexpected(no_window);
    auto answer = std::make_shared<Answer>();
    const bool posted = print::post([answer, title, start] {
        GtkWindow* parent = nullptr;
        if (GApplication* app = g_application_get_default(); app != nullptr && GTK_IS_APPLICATION(app)) {
            parent = gtk_application_get_active_window(GTK_APPLICATION(app));
        }
        GtkFileChooserNative* dialog =
            gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
        if (start && g_file_test(start->c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start->c_str());
        }
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        auto* pending = new Pending{answer, dialog};
        g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    });
    if (!posted) return std::unexpected(no_window);
    // The window may close while the dialog is open: then it counts as cancelled.
    std::unique_lock lock(answer->mutex);
    // The predicate is tested before sleeping, so an early answer is not missed. The 250 ms limit
    // makes the thread look at the loop again; without it, a loop that ended with the dialog open
    // would leave the caller waiting forever.
    while (!answer->cv.wait_for(lock, std::chrono::milliseconds(250), [&] { return answer->done; })) {
        if (!print::shell_loop_running()) return std::optional<std::string>();
    }
    return answer->folder;
}

}  // namespace kalvera::shell::folder_dialog
