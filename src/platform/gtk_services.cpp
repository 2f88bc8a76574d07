// The native services behind the service groups, on GTK, GIO and libsecret. Each answers once,
// on the main thread.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "common/identity.h"
#include "platform/gtk_internal.h"
#include "platform/host.h"

namespace quillon::platform {
namespace {

using detail::GErrorPtr;
using detail::GObjectPtr;

std::string error_text(const GError* error, const char* fallback) {
  return error && error->message ? error->message : fallback;
}

// Ends an asynchronous call begun with a `bridge::Done<Result<T>>` as its user data: hands the
// caller the call's error text when the call reported an error, else `outcome`. `fallback` stands
// in for an error that comes without a message.
template <typename T>
void complete_call(gpointer data, GError* raw_error, const char* fallback, Result<T> outcome) {
  std::unique_ptr<bridge::Done<Result<T>>> done(static_cast<bridge::Done<Result<T>>*>(data));
  GErrorPtr error(raw_error);
  if (error) {
    (*done)(make_error(error_text(error.get(), fallback)));
    return;
  }
  (*done)(std::move(outcome));
}

// ---- dialogs -------------------------------------------------------------------------------

using ChooserDone = std::function<void(std::optional<std::vector<std::string>>)>;

struct ChooserCall {
  ChooserDone done;
};

void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<ChooserCall> call(static_cast<ChooserCall*>(data));
  // The reference show_chooser handed over: the dialog goes once it has answered.
  GObjectPtr<GtkNativeDialog> owned(dialog);
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = names; item; item = item->next) {
      chosen->emplace_back(static_cast<const char*>(item->data));
    }
    g_slist_free_full(names, g_free);
  }
  call->done(std::move(chosen));
}

void add_filters(GtkFileChooser* chooser, const std::vector<bridge::DialogFilter>& filters) {
  for (const auto& filter : filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions) {
      std::string pattern = extension == "*" ? "*" : "*." + extension;
      gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
}

void show_chooser(GtkFileChooserAction action, const std::optional<std::string>& title,
                  const std::optional<std::string>& default_path, bool multiple,
                  const std::vector<bridge::DialogFilter>& filters, ChooserDone done) {
  const char* accept = action == GTK_FILE_CHOOSER_ACTION_SAVE            ? "_Save"
                       : action == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER ? "_Select"
                                                                         : "_Open";
  const char* fallback_title = action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open";
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title ? title->c_str() : fallback_title,
                                  detail::main_gtk_window(), action, accept, "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  }
  add_filters(chooser, filters);
  if (default_path && !default_path->empty()) {
    if (g_file_test(default_path->c_str(), G_FILE_TEST_IS_DIR)) {
      gtk_file_chooser_set_current_folder(chooser, default_path->c_str());
    } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE &&
               !g_file_test(default_path->c_str(), G_FILE_TEST_EXISTS)) {
      gtk_file_chooser_set_current_name(chooser, default_path->c_str());
    } else {
      gtk_file_chooser_set_filename(chooser, default_path->c_str());
    }
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_chooser_response),
                   new ChooserCall{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void open_dialog(bridge::OpenDialogOptions options,
                 bridge::Done<Result<std::optional<std::vector<std::string>>>> done) {
  auto action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  show_chooser(action, options.title, options.default_path, options.multiple, options.filters,
               [done = std::move(done)](std::optional<std::vector<std::string>> chosen) {
                 done(std::move(chosen));
               });
}

void save_dialog(bridge::SaveDialogOptions options,
                 bridge::Done<Result<std::optional<std::string>>> done) {
  show_chooser(GTK_FILE_CHOOSER_ACTION_SAVE, options.title, options.default_path, false,
               options.filters,
               [done = std::move(done)](std::optional<std::vector<std::string>> chosen) {
                 if (!chosen || chosen->empty()) {
                   done(std::optional<std::string>());
                   return;
                 }
                 done(std::optional<std::string>(chosen->front()));
               });
}

struct MessageCall {
  bridge::Done<Result<nlohmann::json>> done;
};

void message_dialog(bridge::MessageDialogOptions options,
                    bridge::Done<Result<nlohmann::json>> done) {
  GtkMessageType type = GTK_MESSAGE_INFO;
  if (options.kind == "warning") type = GTK_MESSAGE_WARNING;
  if (options.kind == "error") type = GTK_MESSAGE_ERROR;
  GtkWidget* dialog = gtk_message_dialog_new(detail::main_gtk_window(), GTK_DIALOG_MODAL, type,
                                             GTK_BUTTONS_NONE, "%s", options.message.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog),
                        options.ok_button_label ? options.ok_button_label->c_str() : "_OK",
                        GTK_RESPONSE_OK);
  gtk_window_set_title(GTK_WINDOW(dialog), options.title ? options.title->c_str() : "Quillon");
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
                     std::unique_ptr<MessageCall> call(static_cast<MessageCall*>(data));
                     gtk_widget_destroy(GTK_WIDGET(self));
                     call->done(nlohmann::json(response == GTK_RESPONSE_OK));
                   }),
                   new MessageCall{std::move(done)});
  gtk_widget_show(dialog);
}

// ---- the system's default handler ------------------------------------------------------------

void open_uri(std::string uri, bridge::Done<Status> done) {
  g_app_info_launch_default_for_uri_async(
      uri.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        const bool launched = g_app_info_launch_default_for_uri_finish(result, &error);
        constexpr char kFailed[] = "could not open the address";
        complete_call<Unit>(data, error, kFailed, launched ? ok_status() : make_error(kFailed));
      },
      new bridge::Done<Status>(std::move(done)));
}

// ---- credential store ------------------------------------------------------------------------

const SecretSchema* credential_schema() {
  static const std::string name = std::string(kIdentifier) + ".Credential";
  static const SecretSchema schema = {name.c_str(),
                                      SECRET_SCHEMA_NONE,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

using SecretDone = bridge::Done<Result<std::optional<std::string>>>;
using StatusDone = bridge::Done<Status>;

constexpr char kStoreFailed[] = "credential store failed";

// The looked-up secret, or nothing when there is none; libsecret's copy is freed (and wiped).
std::optional<std::string> take_secret(gchar* secret) {
  if (!secret) return std::nullopt;
  std::string value(secret);
  secret_password_free(secret);
  return value;
}

void get_secret(const std::string& service, std::string account, SecretDone done) {
  secret_password_lookup(
      credential_schema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        std::optional<std::string> secret =
            take_secret(secret_password_lookup_finish(result, &error));
        complete_call<std::optional<std::string>>(data, error, kStoreFailed, std::move(secret));
      },
      new SecretDone(std::move(done)), "service", service.c_str(), "account", account.c_str(),
      nullptr);
}

void set_secret(const std::string& service, std::string account, std::string secret,
                StatusDone done) {
  std::string label = "Quillon (" + account + ")";
  secret_password_store(
      credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        const bool stored = secret_password_store_finish(result, &error);
        complete_call<Unit>(data, error, kStoreFailed,
                            stored ? ok_status() : make_error(kStoreFailed));
      },
      new StatusDone(std::move(done)), "service", service.c_str(), "account", account.c_str(),
      nullptr);
  // The secret's bytes are not needed any more; do not leave them lying in freed memory.
  std::fill(secret.begin(), secret.end(), '\0');
}

void delete_secret(const std::string& service, std::string account, StatusDone done) {
  secret_password_clear(
      credential_schema(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        // Clearing what is not there is no error: libsecret then reports FALSE without one.
        (void)secret_password_clear_finish(result, &error);
        complete_call<Unit>(data, error, kStoreFailed, ok_status());
      },
      new StatusDone(std::move(done)), "service", service.c_str(), "account", account.c_str(),
      nullptr);
}

}  // namespace

bridge::HostServices desktop_services(
    std::string credential_service,
    std::function<std::optional<std::vector<std::string>>()> current_links) {
  bridge::HostServices services;
  services.open_dialog = open_dialog;
  services.save_dialog = save_dialog;
  services.message_dialog = message_dialog;
  services.open_uri = open_uri;
  services.get_secret = [credential_service](std::string account, SecretDone done) {
    get_secret(credential_service, std::move(account), std::move(done));
  };
  services.set_secret = [credential_service](std::string account, std::string secret,
                                             StatusDone done) {
    set_secret(credential_service, std::move(account), std::move(secret), std::move(done));
  };
  services.delete_secret = [credential_service](std::string account, StatusDone done) {
    delete_secret(credential_service, std::move(account), std::move(done));
  };
  services.current_links = std::move(current_links);
  return services;
}

}  // namespace quillon::platform
