#include "bridge/services.h"

#include <algorithm>
#include <array>
#include <memory>
#include <regex>
#include <utility>

namespace quillon::bridge {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

// ---- Decoding members of nested objects (dialog options, event targets) ----

std::string missing_field(std::string_view field) {
  return "missing field `" + std::string(field) + "`";
}

const json* field(const json& object, std::string_view name) {
  auto found = object.find(std::string(name));
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

// Absent and null mean "not given" for every option.
Result<std::optional<std::string>> optional_text_field(const json& object, std::string_view name) {
  const json* value = field(object, name);
  if (value == nullptr) return std::optional<std::string>();
  if (!value->is_string()) return make_error(type_mismatch(*value, "a string"));
  return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<bool>> optional_flag_field(const json& object, std::string_view name) {
  const json* value = field(object, name);
  if (value == nullptr) return std::optional<bool>();
  if (!value->is_boolean()) return make_error(type_mismatch(*value, "a boolean"));
  return std::optional<bool>(value->get<bool>());
}

Result<std::vector<std::string>> text_list(const json& value) {
  if (!value.is_array()) return make_error(type_mismatch(value, "a sequence"));
  std::vector<std::string> texts;
  for (const json& element : value) {
    if (!element.is_string()) return make_error(type_mismatch(element, "a string"));
    texts.push_back(element.get<std::string>());
  }
  return texts;
}

Result<std::vector<DialogFilter>> filters_field(const json& object) {
  const json* value = field(object, "filters");
  if (value == nullptr) return std::vector<DialogFilter>();
  if (!value->is_array()) return make_error(type_mismatch(*value, "a sequence"));
  std::vector<DialogFilter> filters;
  for (const json& element : *value) {
    if (!element.is_object()) return make_error(type_mismatch(element, "a map"));
    auto name = element.find("name");
    if (name == element.end()) return make_error(missing_field("name"));
    if (!name->is_string()) return make_error(type_mismatch(*name, "a string"));
    auto extensions = element.find("extensions");
    if (extensions == element.end()) return make_error(missing_field("extensions"));
    auto texts = text_list(*extensions);
    if (!texts) return make_error(texts.error());
    filters.push_back(DialogFilter{name->get<std::string>(), std::move(*texts)});
  }
  return filters;
}

// Assigns a decoded field or keeps the first failure; lets the option decoders read top-down.
class FieldReader {
 public:
  explicit FieldReader(const json& object) : object_(object) {}

  void text(std::string_view name, std::optional<std::string>& out) {
    if (cause_) return;
    auto value = optional_text_field(object_, name);
    if (!value) {
      cause_ = value.error();
      return;
    }
    out = std::move(*value);
  }
  void flag(std::string_view name, std::optional<bool>& out) {
    if (cause_) return;
    auto value = optional_flag_field(object_, name);
    if (!value) {
      cause_ = value.error();
      return;
    }
    out = *value;
  }
  void flag(std::string_view name, bool& out) {
    std::optional<bool> value;
    flag(name, value);
    if (value) out = *value;
  }
  void filters(std::vector<DialogFilter>& out) {
    if (cause_) return;
    auto value = filters_field(object_);
    if (!value) {
      cause_ = value.error();
      return;
    }
    out = std::move(*value);
  }

  const std::optional<std::string>& cause() const { return cause_; }

 private:
  const json& object_;
  std::optional<std::string> cause_;
};

Result<OpenDialogOptions> open_options(const Arguments& args) {
  auto options = args.member("options");
  if (!options) return make_error(options.error());
  const json& object = **options;
  if (!object.is_object()) return args.failure("options", type_mismatch(object, "a map"));
  OpenDialogOptions decoded;
  FieldReader read(object);
  read.text("title", decoded.title);
  read.filters(decoded.filters);
  read.flag("multiple", decoded.multiple);
  read.flag("directory", decoded.directory);
  read.text("defaultPath", decoded.default_path);
  read.flag("recursive", decoded.recursive);
  read.flag("canCreateDirectories", decoded.can_create_directories);
  read.text("pickerMode", decoded.picker_mode);
  read.text("fileAccessMode", decoded.file_access_mode);
  if (read.cause()) return args.failure("options", *read.cause());
  return decoded;
}

Result<SaveDialogOptions> save_options(const Arguments& args) {
  auto options = args.member("options");
  if (!options) return make_error(options.error());
  const json& object = **options;
  if (!object.is_object()) return args.failure("options", type_mismatch(object, "a map"));
  SaveDialogOptions decoded;
  FieldReader read(object);
  read.text("title", decoded.title);
  read.filters(decoded.filters);
  read.text("defaultPath", decoded.default_path);
  read.flag("canCreateDirectories", decoded.can_create_directories);
  if (read.cause()) return args.failure("options", *read.cause());
  return decoded;
}

Result<MessageDialogOptions> message_options(const Arguments& args) {
  MessageDialogOptions decoded;
  auto title = args.optional_text("title");
  if (!title) return make_error(title.error());
  auto message = args.text("message");
  if (!message) return make_error(message.error());
  auto kind = args.optional_text("kind");
  if (!kind) return make_error(kind.error());
  auto ok_button_label = args.optional_text("okButtonLabel");
  if (!ok_button_label) return make_error(ok_button_label.error());
  decoded.title = std::move(*title);
  decoded.message = std::move(*message);
  decoded.kind = std::move(*kind);
  decoded.ok_button_label = std::move(*ok_button_label);
  return decoded;
}

// Listening is not narrowed by target (every event here goes to everything), but a target
// must still be one the page can name.
Status check_target(const Arguments& args, std::string_view key) {
  constexpr std::array<std::string_view, 6> kKinds = {"Any",    "AnyLabel", "App",
                                                      "Window", "Webview",  "WebviewWindow"};
  auto target = args.member(key);
  if (!target) return make_error(target.error());
  const json& object = **target;
  if (!object.is_object()) return args.failure(key, type_mismatch(object, "an event target"));
  auto kind = object.find("kind");
  if (kind == object.end()) return args.failure(key, missing_field("kind"));
  if (!kind->is_string()) return args.failure(key, type_mismatch(*kind, "a string"));
  const auto& kind_text = kind->get_ref<const std::string&>();
  if (std::find(kKinds.begin(), kKinds.end(), kind_text) == kKinds.end()) {
    return args.failure(key, "unknown variant " + to_json_text(*kind) +
                                 ", expected one of `Any`, `AnyLabel`, `App`, `Window`, "
                                 "`Webview`, `WebviewWindow`");
  }
  if (kind_text == "Any") return ok_status();
  auto label = object.find("label");
  if (label == object.end()) return args.failure(key, missing_field("label"));
  if (!label->is_string()) return args.failure(key, type_mismatch(*label, "a string"));
  return ok_status();
}

// The event name, refused with the registry's own text when it has a forbidden character.
Result<std::string> event_name(const Arguments& args) {
  auto event = args.text("event");
  if (!event) return event;
  if (!is_valid_event_name(*event)) return make_error(std::string(kInvalidEventNameText));
  return event;
}

// The payload goes on as the page wrote it, so listeners see its member order and number text;
// an absent payload is sent as null.
Result<std::string> payload_text(const Arguments& args) {
  auto payload = args.optional_member_text("payload");
  if (!payload) return make_error(payload.error());
  return payload->value_or("null");
}

// ---- Answers from the platform's callbacks ----

void answer_status(const Reply& reply, const Status& status) {
  if (!status) return reply(failure(status.error()));
  reply(success(nullptr));
}

ordered_json optional_text_value(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

CommandTable event_commands(EventRegistry& events) {
  CommandTable commands;
  commands["listen"] = [&events](const Arguments& args, const Reply& reply) {
    auto event = event_name(args);
    if (!event) return reply(failure(event.error()));
    if (auto target = check_target(args, "target"); !target) return reply(failure(target.error()));
    auto handler = args.count("handler");
    if (!handler) return reply(failure(handler.error()));
    auto id = events.listen(*event, *handler);
    if (!id) return reply(failure(id.error()));
    reply(success(*id));
  };
  commands["unlisten"] = [&events](const Arguments& args, const Reply& reply) {
    auto event = event_name(args);
    if (!event) return reply(failure(event.error()));
    auto id = args.count("eventId");
    if (!id) return reply(failure(id.error()));
    answer_status(reply, events.unlisten(*event, *id));
  };
  commands["emit"] = [&events](const Arguments& args, const Reply& reply) {
    auto event = event_name(args);
    if (!event) return reply(failure(event.error()));
    auto payload = payload_text(args);
    if (!payload) return reply(failure(payload.error()));
    answer_status(reply, events.emit(*event, *payload));
  };
  // Every event here goes to everything; the target is checked, not used.
  commands["emit_to"] = [&events](const Arguments& args, const Reply& reply) {
    if (auto target = check_target(args, "target"); !target) return reply(failure(target.error()));
    auto event = event_name(args);
    if (!event) return reply(failure(event.error()));
    auto payload = payload_text(args);
    if (!payload) return reply(failure(payload.error()));
    answer_status(reply, events.emit(*event, *payload));
  };
  return commands;
}

using SharedServices = std::shared_ptr<const HostServices>;

CommandTable dialog_commands(const SharedServices& services) {
  CommandTable commands;
  commands["open"] = [services](const Arguments& args, Reply reply) {
    auto options = open_options(args);
    if (!options) return reply(failure(options.error()));
    const bool multiple = options->multiple;
    services->open_dialog(std::move(*options),
                          [reply = std::move(reply),
                           multiple](Result<std::optional<std::vector<std::string>>> chosen) {
                            if (!chosen) return reply(failure(chosen.error()));
                            if (!*chosen) return reply(success(nullptr));
                            const std::vector<std::string>& paths = **chosen;
                            if (multiple) return reply(success(paths));
                            if (paths.empty()) return reply(success(nullptr));
                            reply(success(paths.front()));
                          });
  };
  commands["save"] = [services](const Arguments& args, Reply reply) {
    auto options = save_options(args);
    if (!options) return reply(failure(options.error()));
    services->save_dialog(std::move(*options),
                          [reply = std::move(reply)](Result<std::optional<std::string>> chosen) {
                            if (!chosen) return reply(failure(chosen.error()));
                            reply(success(optional_text_value(*chosen)));
                          });
  };
  commands["message"] = [services](const Arguments& args, Reply reply) {
    auto options = message_options(args);
    if (!options) return reply(failure(options.error()));
    services->message_dialog(std::move(*options),
                             [reply = std::move(reply)](Result<nlohmann::json> answer) {
                               if (!answer) return reply(failure(answer.error()));
                               reply(Answer{true, to_json_text(*answer)});
                             });
  };
  return commands;
}

CommandTable shell_commands(const SharedServices& services) {
  CommandTable commands;
  commands["open"] = [services](const Arguments& args, Reply reply) {
    auto path = args.text("path");
    if (!path) return reply(failure(path.error()));
    // Only the system's default handler may open anything: a non-null `with`, a program of the
    // page's choosing, is refused.
    auto with = args.optional_member("with");
    if (!with) return reply(failure(with.error()));
    if (*with != nullptr && !(*with)->is_null()) {
      return reply(
          failure(args.failure("with", "opening with a named program is not allowed").text));
    }
    if (!is_openable(*path)) {
      return reply(
          failure("Scoped command argument at position 0 was found, but failed regex validation " +
                  std::string(kShellOpenPattern)));
    }
    services->open_uri(std::move(*path), [reply = std::move(reply)](const Status& opened) {
      answer_status(reply, opened);
    });
  };
  return commands;
}

CommandTable deep_link_commands(const SharedServices& services) {
  CommandTable commands;
  commands["get_current"] = [services](const Arguments&, const Reply& reply) {
    auto links = services->current_links();
    if (!links) return reply(success(nullptr));
    reply(success(*links));
  };
  return commands;
}

CommandTable credential_commands(const SharedServices& services) {
  CommandTable commands;
  commands["get"] = [services](const Arguments& args, Reply reply) {
    auto account = args.text("account");
    if (!account) return reply(failure(account.error()));
    services->get_secret(std::move(*account),
                         [reply = std::move(reply)](Result<std::optional<std::string>> secret) {
                           if (!secret) return reply(failure(secret.error()));
                           reply(success(optional_text_value(*secret)));
                         });
  };
  commands["set"] = [services](const Arguments& args, Reply reply) {
    auto account = args.text("account");
    if (!account) return reply(failure(account.error()));
    auto secret = args.secret("secret");
    if (!secret) return reply(failure(secret.error()));
    services->set_secret(
        std::move(*account), std::move(*secret),
        [reply = std::move(reply)](const Status& stored) { answer_status(reply, stored); });
  };
  commands["delete"] = [services](const Arguments& args, Reply reply) {
    auto account = args.text("account");
    if (!account) return reply(failure(account.error()));
    services->delete_secret(std::move(*account), [reply = std::move(reply)](const Status& deleted) {
      answer_status(reply, deleted);
    });
  };
  return commands;
}

}  // namespace

bool is_openable(std::string_view path) {
  static const std::regex pattern(std::string(kShellOpenPattern), std::regex::ECMAScript);
  // The pattern only constrains the first few characters (a scheme, one word character and one
  // more character), so matching a bounded prefix gives the same answer while keeping the
  // recursive regex engine's stack use small for very long input.
  constexpr std::size_t kEnoughToDecide = 64;
  std::string_view prefix = path.substr(0, kEnoughToDecide);
  return std::regex_search(prefix.begin(), prefix.end(), pattern);
}

void register_event_group(Dispatcher& dispatcher, EventRegistry& events) {
  dispatcher.register_group("event", event_commands(events));
}

void register_service_groups(Dispatcher& dispatcher, EventRegistry& events, HostServices services) {
  auto shared = std::make_shared<const HostServices>(std::move(services));
  register_event_group(dispatcher, events);
  dispatcher.register_group("dialog", dialog_commands(shared));
  dispatcher.register_group("shell", shell_commands(shared));
  dispatcher.register_group("deep-link", deep_link_commands(shared));
  dispatcher.register_group("credentials", credential_commands(shared));
}

}  // namespace quillon::bridge
