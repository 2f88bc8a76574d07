#include "bridge/project_commands.h"

#include <utility>

#include "project/file_io.h"
#include "project/listing.h"

namespace quillon::bridge {
namespace {

// Each command runs to completion inside the request and answers before it returns.

Result<Answer> read_project_file(const Arguments& args) {
  const std::string root = QUILLON_TRY(args.text("root"));
  const std::string relative = QUILLON_TRY(args.text("relative"));
  return success(QUILLON_TRY(project::read_project_file(root, relative)));
}

Result<Answer> list_project_files(const Arguments& args) {
  const std::string root = QUILLON_TRY(args.text("root"));
  const auto max_depth = QUILLON_TRY(args.optional_count("maxDepth"));
  const auto folder = QUILLON_TRY(args.optional_text("path"));
  return success(QUILLON_TRY(project::list_project_files(
      root, max_depth,
      folder ? std::optional<std::string_view>(*folder) : std::optional<std::string_view>())));
}

Result<Answer> write_project_file(const Arguments& args) {
  const std::string root = QUILLON_TRY(args.text("root"));
  const std::string relative = QUILLON_TRY(args.text("relative"));
  const std::string content = QUILLON_TRY(args.text("content"));
  QUILLON_TRY(project::write_project_file(root, relative, content));
  return success(nullptr);
}

Result<Answer> remove_project_file(const Arguments& args) {
  const std::string root = QUILLON_TRY(args.text("root"));
  const std::string relative = QUILLON_TRY(args.text("relative"));
  QUILLON_TRY(project::remove_project_file(root, relative));
  return success(nullptr);
}

}  // namespace

void register_project_commands(Dispatcher& dispatcher) {
  dispatcher.register_command("read_project_file", answer_now(read_project_file));
  dispatcher.register_command("list_project_files", answer_now(list_project_files));
  dispatcher.register_command("write_project_file", answer_now(write_project_file));
  dispatcher.register_command("remove_project_file", answer_now(remove_project_file));
}

}  // namespace quillon::bridge
