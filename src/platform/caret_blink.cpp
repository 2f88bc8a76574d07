// See caret_blink.h. WebKitGTK draws the caret of text fields by the GtkSettings of the process
// (gtk-cursor-blink, gtk-cursor-blink-time; it knows no blink timeout), so the settings of this
// process are where the caret is stopped. What is decided when lives in idle/caret_blink.h.
#include "platform/caret_blink.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "idle/caret_blink.h"

namespace quillon::platform::detail {
namespace {

using idle::CaretBlink;

// Makes the focused field's caret show from now on, still. WebKit toggles a caret only once its
// blink interval has passed since the last toggle, and a caret it restarts is drawn at once; the
// interval has just been made longer than any session, but the caret may have stopped while
// hidden. Clearing the selection and putting it back restarts the caret only when a frame has
// been drawn in between (in one task WebKit sees the same caret). The page's own code sees no
// change: the selection changes are kept from it, and an input that comes meanwhile finds the
// caret back first.
constexpr const char* kShowStillCaret = R"JS((() => {
  const field = document.activeElement;
  const selection = document.getSelection();
  if (!field || !selection) return;
  let putBack;
  if (field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) {
    const { selectionStart: start, selectionEnd: end, selectionDirection: direction } = field;
    if (start === null || start !== end) return;
    putBack = () => field.setSelectionRange(start, end, direction);
  } else {
    if (!field.isContentEditable || selection.rangeCount !== 1 || !selection.isCollapsed) return;
    const { anchorNode: node, anchorOffset: offset } = selection;
    putBack = () => selection.collapse(node, offset);
  }
  const quiet = (event) => event.stopImmediatePropagation();
  const inputs = ["keydown", "keypress", "beforeinput", "compositionstart", "paste", "mousedown",
    "pointerdown", "touchstart", "focusin"];
  let done = false;
  const finish = () => {
    if (done) return;
    done = true;
    for (const type of inputs) window.removeEventListener(type, finish, true);
    if (document.activeElement === field) putBack();
    window.removeEventListener("selectionchange", quiet, true);
  };
  window.addEventListener("selectionchange", quiet, true);
  for (const type of inputs) window.addEventListener(type, finish, true);
  selection.removeAllRanges();
  requestAnimationFrame(() => setTimeout(finish, 0));
})();)JS";

// A caret that was still toggles at the next frame once it may blink again: a key that moves no
// caret (Shift, an arrow at the end of the text) starts the blinking too.
constexpr const char* kNextFrame = "requestAnimationFrame(() => {});";

// The scripts run in a world of their own: the page's globals are neither read nor touched.
constexpr const char* kScriptWorld = "quillon-caret";

// The longest wait for one timer: a desktop timeout of days is checked again once a day.
constexpr auto kLongestWait = std::chrono::hours(24);

struct CaretState {
  GtkSettings* settings = nullptr;
  WebKitWebView* view = nullptr;  // weak: nullptr once the view is gone
  std::optional<CaretBlink> blink;
  int view_cycle_ms = 0;  // as last given to the view
  guint timer = 0;
};

CaretState* g_caret = nullptr;

CaretBlink::Clock::time_point now() { return CaretBlink::Clock::now(); }

// The desktop's values, ours set aside. Called within a notify freeze, so the view only ever sees
// the values set after it.
idle::DesktopBlink read_desktop(GtkSettings* settings) {
  gtk_settings_reset_property(settings, "gtk-cursor-blink");
  gtk_settings_reset_property(settings, "gtk-cursor-blink-time");
  gboolean blink = TRUE;
  gint cycle_ms = 1200;
  gint timeout_s = 10;
  g_object_get(settings, "gtk-cursor-blink", &blink, "gtk-cursor-blink-time", &cycle_ms,
               "gtk-cursor-blink-timeout", &timeout_s, nullptr);
  return {blink != FALSE, cycle_ms, timeout_s};
}

void run_in_page(const char* script) {
  if (!g_caret->view) return;
  webkit_web_view_evaluate_javascript(g_caret->view, script, -1, kScriptWorld, nullptr, nullptr,
                                      nullptr, nullptr);
}

gboolean on_stop_due(gpointer);

void arm_stop_timer() {
  if (g_caret->timer != 0) return;
  const auto left = g_caret->blink->until_stop(now());
  if (!left) return;
  const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
      std::min<CaretBlink::Clock::duration>(*left, kLongestWait));
  g_caret->timer = g_timeout_add(static_cast<guint>(wait.count()), on_stop_due, nullptr);
}

// Gives the view the blink the caret now calls for, reading the desktop's settings anew first
// when `read_desktop_first` (they can only be read with ours set aside).
void give_view_its_blink(bool read_desktop_first, bool input) {
  GObject* settings = G_OBJECT(g_caret->settings);
  g_object_freeze_notify(settings);
  if (read_desktop_first) g_caret->blink->set_desktop(read_desktop(g_caret->settings));
  if (input) g_caret->blink->input(now());
  const int cycle_ms = g_caret->blink->view_cycle_ms();
  // "No blinking" reaches the view as a blink too slow to ever toggle: WebKitGTK 2.50 turns
  // gtk-cursor-blink off into a redraw of the still caret every frame (some 3 % of a core).
  g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", cycle_ms, nullptr);
  g_object_thaw_notify(settings);

  const int before = std::exchange(g_caret->view_cycle_ms, cycle_ms);
  if (cycle_ms != before)
    run_in_page(cycle_ms == idle::kStillCycleMs ? kShowStillCaret : kNextFrame);
  arm_stop_timer();
}

gboolean on_stop_due(gpointer) {
  g_caret->timer = 0;
  if (g_caret->blink->stop_if_due(now())) {
    give_view_its_blink(true, false);
  } else {
    arm_stop_timer();
  }
  return G_SOURCE_REMOVE;
}

// Every key press, click and touch of the app's windows, dialogs included, as an emission hook:
// the view takes its events for itself, and a hook sees them before any handler. Costs a clock
// reading while the caret blinks.
gboolean on_input(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
  if (count >= 2) {
    const auto* event = static_cast<const GdkEvent*>(g_value_get_boxed(&values[1]));
    if (event && event->type != GDK_KEY_PRESS && event->type != GDK_BUTTON_PRESS &&
        event->type != GDK_TOUCH_BEGIN) {
      return TRUE;
    }
  }
  if (g_caret->blink->input(now())) give_view_its_blink(true, false);
  return TRUE;
}

// A window of the app takes the focus: the user may come back from the desktop's settings.
gboolean on_focus_in(GSignalInvocationHint*, guint, const GValue*, gpointer) {
  give_view_its_blink(true, true);
  return TRUE;
}

void add_hook(const char* signal, GSignalEmissionHook hook) {
  g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, hook, nullptr, nullptr);
}

}  // namespace

void manage_caret_blink(WebKitWebView* view) {
  if (g_caret) return;
  g_caret = new CaretState{};
  // The settings WebKit reads, those of the default screen.
  g_caret->settings = gtk_settings_get_default();
  g_caret->view = view;
  g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&g_caret->view));
  GObject* settings = G_OBJECT(g_caret->settings);
  g_object_freeze_notify(settings);
  g_caret->blink.emplace(read_desktop(g_caret->settings), now());
  g_object_thaw_notify(settings);
  g_caret->view_cycle_ms = g_caret->blink->view_cycle_ms();
  give_view_its_blink(false, false);

  add_hook("key-press-event", on_input);
  add_hook("button-press-event", on_input);
  add_hook("touch-event", on_input);
  add_hook("focus-in-event", on_focus_in);
}

}  // namespace quillon::platform::detail
