// What the service groups need from the desktop: dialogs, the browser, the credential store and
// the links the system opened. The platform layer supplies them as HostServices; each group
// decodes its arguments, calls the service and turns its answer into the page's.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "bridge/events.h"
#include "common/result.h"

namespace quillon::bridge {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  bool directory = false;
  bool multiple = false;
  std::vector<DialogFilter> filters;
  bool recursive = false;
  std::optional<bool> can_create_directories;
  std::optional<std::string> picker_mode;
  std::optional<std::string> file_access_mode;
};

struct SaveDialogOptions {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
  std::optional<bool> can_create_directories;
};

struct MessageDialogOptions {
  std::optional<std::string> title;
  std::string message;
  std::optional<std::string> kind;
  std::optional<std::string> ok_button_label;
};

template <typename T>
using Done = std::function<void(T)>;

// Every member must be set. Callbacks may run later, on the main thread, each exactly once;
// their error texts reach the page as they stand, so they must never carry a secret.
struct HostServices {
  // The chosen paths, or nothing when the user cancelled.
  std::function<void(OpenDialogOptions, Done<Result<std::optional<std::vector<std::string>>>>)>
      open_dialog;
  // The chosen path, or nothing when the user cancelled.
  std::function<void(SaveDialogOptions, Done<Result<std::optional<std::string>>>)> save_dialog;
  // The dialog's answer as the page receives it.
  std::function<void(MessageDialogOptions, Done<Result<nlohmann::json>>)> message_dialog;
  // Asks the system's default handler to open `uri`; done once it has been asked.
  std::function<void(std::string uri, Done<Status>)> open_uri;
  std::function<void(std::string account, Done<Result<std::optional<std::string>>>)> get_secret;
  std::function<void(std::string account, std::string secret, Done<Status>)> set_secret;
  std::function<void(std::string account, Done<Status>)> delete_secret;
  // The links of the most recent report of opened URLs; nothing before the first.
  std::function<std::optional<std::vector<std::string>>()> current_links;
};

// The groups' commands keep the services alive for as long as the dispatcher holds them.
using SharedServices = std::shared_ptr<const HostServices>;

// "event" over `events` (which must outlive `dispatcher`), and "dialog", "shell", "deep-link"
// and "credentials" over `services`.
void register_service_groups(Dispatcher& dispatcher, EventRegistry& events, HostServices services);

}  // namespace quillon::bridge
