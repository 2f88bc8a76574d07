#include "bridge/project_commands.h"

#include <utility>

#include "project/project.h"

namespace quillon::bridge {
namespace {

// Each command runs to completion inside the request and answers before it returns.

void read_project_file(const Arguments& args, const Reply& reply) {
  auto root = args.text("root");
  if (!root) return reply(failure(root.error()));
  auto relative = args.text("relative");
  if (!relative) return reply(failure(relative.error()));
  auto content = project::read_project_file(*root, *relative);
  if (!content) return reply(failure(content.error()));
  reply(success(std::move(*content)));
}

void list_project_files(const Arguments& args, const Reply& reply) {
  auto root = args.text("root");
  if (!root) return reply(failure(root.error()));
  auto max_depth = args.optional_count("maxDepth");
  if (!max_depth) return reply(failure(max_depth.error()));
  auto paths = project::list_project_files(*root, *max_depth);
  if (!paths) return reply(failure(paths.error()));
  reply(success(std::move(*paths)));
}

void write_project_file(const Arguments& args, const Reply& reply) {
  auto root = args.text("root");
  if (!root) return reply(failure(root.error()));
  auto relative = args.text("relative");
  if (!relative) return reply(failure(relative.error()));
  auto content = args.text("content");
  if (!content) return reply(failure(content.error()));
  auto written = project::write_project_file(*root, *relative, *content);
  if (!written) return reply(failure(written.error()));
  reply(success(nullptr));
}

void remove_project_file(const Arguments& args, const Reply& reply) {
  auto root = args.text("root");
  if (!root) return reply(failure(root.error()));
  auto relative = args.text("relative");
  if (!relative) return reply(failure(relative.error()));
  auto removed = project::remove_project_file(*root, *relative);
  if (!removed) return reply(failure(removed.error()));
  reply(success(nullptr));
}

}  // namespace

void register_project_commands(Dispatcher& dispatcher) {
  dispatcher.register_command("read_project_file", read_project_file);
  dispatcher.register_command("list_project_files", list_project_files);
  dispatcher.register_command("write_project_file", write_project_file);
  dispatcher.register_command("remove_project_file", remove_project_file);
}

}  // namespace quillon::bridge
