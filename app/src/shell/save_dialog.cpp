/*
 * Shows a native save chooser built from the page's JSON options and sends the outcome back
 * through a WebKit script message reply. ask_save_path returns once the dialog is asked to show;
 * the main loop calls on_save_dialog_response later. In between, the dialog object carries the
 * state, with the reply and the JavaScript context attached as object data.
 */
#include "shell/save_dialog.hpp"

#include <string>

#include "kalvera_i18n/language.hpp"

namespace kalvera::shell {

namespace {

// Leaves the answer null unless the user accepted and a file name is there: a cancel sends
// {"ok":null}, choosing /tmp/a.txt sends {"ok":"/tmp/a.txt"}.
void on_save_dialog_response(GtkNativeDialog* dialog, gint response, gpointer) {
    auto* reply = static_cast<WebKitScriptMessageReply*>(g_object_get_data(G_OBJECT(dialog), "kalvera-reply"));
    auto* js = static_cast<JSCContext*>(g_object_get_data(G_OBJECT(dialog), "kalvera-context"));
    nlohmann::json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
        gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
        if (file != nullptr) answer = std::string(file);
        g_free(file);
    }
    // File names on Linux need not be UTF-8. The replace handler turns invalid bytes into U+FFFD,
    // where the default one would throw out of a GTK callback.
    const std::string wrapped =
        nlohmann::json{{"ok", answer}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_from_json(js, wrapped.c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    // Gives back the reference ask_save_path took. The context needs no such line, as it is
    // released with the dialog's data.
    webkit_script_message_reply_unref(reply);
    g_object_unref(dialog);
}

}  // namespace

void ask_save_path(GtkWindow* parent, const nlohmann::json& args, WebKitScriptMessageReply* reply, JSCContext* js) {
    const nlohmann::json options_json =
        args.contains("options") && args["options"].is_object() ? args["options"] : nlohmann::json::object();
    auto text = [&](const char* key) {
        const auto it = options_json.find(key);
        return it != options_json.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    std::string title = text("title");
    if (title.empty()) title = std::string(kalvera_i18n::pick("Speichern unter", "Save as"));
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    const std::string default_path = text("defaultPath");
    if (!default_path.empty()) {
        // "/home/me/a.txt" opens /home/me with a.txt as the name; a bare "a.txt" only fills in the
        // name.
        if (default_path.find('/') != std::string::npos) {
            gchar* dir = g_path_get_dirname(default_path.c_str());
            gchar* base = g_path_get_basename(default_path.c_str());
            gtk_file_chooser_set_current_folder(fc, dir);
            gtk_file_chooser_set_current_name(fc, base);
            g_free(dir);
            g_free(base);
        } else {
            gtk_file_chooser_set_current_name(fc, default_path.c_str());
        }
    }
    if (const auto it = options_json.find("filters"); it != options_json.end() && it->is_array()) {
        for (const auto& f : *it) {
            if (!f.is_object()) continue;
            GtkFileFilter* filter = gtk_file_filter_new();
            const std::string name = f.contains("name") && f["name"].is_string() ? f["name"].get<std::string>() : "";
            if (!name.empty()) gtk_file_filter_set_name(filter, name.c_str());
            if (f.contains("extensions") && f["extensions"].is_array()) {
                for (const auto& e : f["extensions"]) {
                    if (e.is_string()) gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
                }
            }
            // The chooser takes over the filter's floating reference, so nothing is released here.
            gtk_file_chooser_add_filter(fc, filter);
        }
    }
    // The answer is sent after this function has returned, so the reply must be kept alive until
    // the response handler runs.
    webkit_script_message_reply_ref(reply);
    g_object_set_data(G_OBJECT(chooser), "kalvera-reply", reply);
    g_object_set_data_full(G_OBJECT(chooser), "kalvera-context", g_object_ref(js), g_object_unref);
    g_signal_connect(chooser, "response", G_CALLBACK(&on_save_dialog_response), nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace kalvera::shell
