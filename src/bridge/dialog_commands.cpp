#include "bridge/dialog_commands.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::bridge {
namespace {

using nlohmann::json;

// ---- Decoding members of the options object ----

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
    std::vector<std::string> patterns = QUILLON_TRY(text_list(*extensions));
    filters.push_back(DialogFilter{name->get<std::string>(), std::move(patterns)});
  }
  return filters;
}

// Assigns a decoded field or keeps the first failure; lets the option decoders read top-down.
class FieldReader {
 public:
  explicit FieldReader(const json& object) : object_(object) {}

  void text(std::string_view name, std::optional<std::string>& out) {
    assign(out, [&] { return optional_text_field(object_, name); });
  }
  void flag(std::string_view name, std::optional<bool>& out) {
    assign(out, [&] { return optional_flag_field(object_, name); });
  }
  void flag(std::string_view name, bool& out) {
    std::optional<bool> value;
    flag(name, value);
    if (value) out = *value;
  }
  void filters(std::vector<DialogFilter>& out) {
    assign(out, [&] { return filters_field(object_); });
  }

  const std::optional<std::string>& cause() const { return cause_; }

 private:
  template <typename T, typename Decode>
  void assign(T& out, Decode decode) {
    if (cause_) return;
    auto value = decode();
    if (value) {
      out = std::move(value).value();
    } else {
      cause_ = value.error();
    }
  }

  const json& object_;
  std::optional<std::string> cause_;
};

Result<OpenDialogOptions> open_options(const Arguments& args) {
  const json& object = *QUILLON_TRY(args.member("options"));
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
  const json& object = *QUILLON_TRY(args.member("options"));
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
  decoded.title = QUILLON_TRY(args.optional_text("title"));
  decoded.message = QUILLON_TRY(args.text("message"));
  decoded.kind = QUILLON_TRY(args.optional_text("kind"));
  decoded.ok_button_label = QUILLON_TRY(args.optional_text("okButtonLabel"));
  return decoded;
}

// A folder or file dialog's choice: null when the user cancelled, else the path, or with
// `multiple` the list of paths.
Answer chosen_paths(const std::optional<std::vector<std::string>>& chosen, bool multiple) {
  if (!chosen) return success(nullptr);
  if (multiple) return success(*chosen);
  if (chosen->empty()) return success(nullptr);
  return success(chosen->front());
}

}  // namespace

void register_dialog_group(Dispatcher& dispatcher, const SharedServices& services) {
  CommandTable commands;
  commands["open"] = answer_later([services](const Arguments& args) -> Result<Later> {
    OpenDialogOptions options = QUILLON_TRY(open_options(args));
    return Later([services, options = std::move(options)](Reply reply) mutable {
      const bool multiple = options.multiple;
      services->open_dialog(
          std::move(options),
          answer_with(std::move(reply),
                      [multiple](const std::optional<std::vector<std::string>>& chosen) {
                        return chosen_paths(chosen, multiple);
                      }));
    });
  });
  commands["save"] = answer_later([services](const Arguments& args) -> Result<Later> {
    SaveDialogOptions options = QUILLON_TRY(save_options(args));
    return Later([services, options = std::move(options)](Reply reply) mutable {
      services->save_dialog(
          std::move(options),
          answer_with(std::move(reply), [](const std::optional<std::string>& path) {
            return success(text_or_null(path));
          }));
    });
  });
  commands["message"] = answer_later([services](const Arguments& args) -> Result<Later> {
    MessageDialogOptions options = QUILLON_TRY(message_options(args));
    return Later([services, options = std::move(options)](Reply reply) mutable {
      services->message_dialog(std::move(options),
                               answer_with(std::move(reply), [](const nlohmann::json& answer) {
                                 return Answer{true, to_json_text(answer)};
                               }));
    });
  });
  dispatcher.register_group("dialog", std::move(commands));
}

}  // namespace quillon::bridge
