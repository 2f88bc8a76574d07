// See bench_hook.h. The probe is its own script message handler, apart from the bridge, so a
// benchmark run never goes through command dispatch or the page's origin checks.
#include "platform/bench_hook.h"

#if defined(QUILLON_AUTOMATION) && QUILLON_AUTOMATION

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/gtk_internal.h"

namespace quillon::platform::detail {
namespace {

constexpr const char* kHandlerName = "quillonBenchFirstFrame";

// Two animation frames after "load" (or, given a selector, after an element matching it is first
// in the document, at the earliest at "load"): the first runs before the paint that follows, the
// second only once that paint has happened. The message carries the page's own milestones (ms
// since its navigation started) so a slow start can be split into phases.
constexpr const char* kProbeScript = R"JS((function (selector) {
  function report(shown) {
    requestAnimationFrame(function () {
      requestAnimationFrame(function () {
        var entry = performance.getEntriesByType("navigation")[0] || {};
        window.webkit.messageHandlers.quillonBenchFirstFrame.postMessage(JSON.stringify({
          response: entry.responseEnd,
          domContentLoaded: entry.domContentLoadedEventEnd,
          load: entry.loadEventEnd,
          shown: shown,
          frame: performance.now()
        }));
      });
    });
  }
  function whenShown() {
    if (!selector) return report(null);
    var observer = new MutationObserver(check);
    function check() {
      if (!document.querySelector(selector)) return;
      observer.disconnect();
      report(performance.now());
    }
    observer.observe(document, { childList: true, subtree: true });
    check();
  }
  if (document.readyState === "complete") whenShown();
  else window.addEventListener("load", whenShown, { once: true });
})
)JS";

// The selector as a JavaScript string literal, or null without one.
std::string selector_literal(const char* selector) {
  if (!selector || !*selector) return "null";
  std::string literal = "\"";
  for (const char* c = selector; *c; ++c) {
    if (static_cast<unsigned char>(*c) < 0x20) continue;
    if (*c == '"' || *c == '\\') literal += '\\';
    literal += *c;
  }
  return literal + "\"";
}

bool env_is_one(const char* name) {
  const char* value = std::getenv(name);
  return value && std::strcmp(value, "1") == 0;
}

void on_first_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  static bool reported = false;
  if (reported) return;
  reported = true;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  long long nanoseconds = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* marks = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  std::printf("first-frame-marks %s\n", marks ? marks : "{}");
  g_free(marks);
  std::printf("first-frame %lld\n", nanoseconds);
  std::fflush(stdout);
  if (!env_is_one("QUILLON_BENCH_STAY")) gtk_main_quit();
}

}  // namespace

void install_bench_hook(WebKitUserContentManager* content) {
  if (!env_is_one("QUILLON_BENCH_FIRST_FRAME")) return;
  std::string source = std::string(kProbeScript) + "(" +
                       selector_literal(std::getenv("QUILLON_BENCH_FIRST_FRAME_SELECTOR")) + ");\n";
  std::unique_ptr<WebKitUserScript, GlibRelease<WebKitUserScript, webkit_user_script_unref>> script(
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
  g_signal_connect(content, "script-message-received::quillonBenchFirstFrame",
                   G_CALLBACK(on_first_frame), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, kHandlerName);
}

}  // namespace quillon::platform::detail

#endif
