#include "platform/main_queue.h"

#include <glib.h>

#include <memory>
#include <utility>

namespace quillon::platform {

void post_to_main(std::function<void()> work) {
  // An idle source, not g_main_context_invoke: invoke runs the work at once on the calling
  // thread whenever nobody owns the context yet (before the loop starts), which would put the
  // single-instance listener's thread inside GTK and the event registry.
  auto task = std::make_unique<std::function<void()>>(std::move(work));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      task.release(), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace quillon::platform
