#!/usr/bin/env bash
# The host benchmarks: start-up time and idle memory of the app against a bare WebKitGTK window
# (bench/host/floor_window.cpp), for a first start and for one with a stored session, and bridge
# round-trip latency in the page. Needs a build configured with -DQUILLON_AUTOMATION=ON (the
# first-frame probe and WebDriver live only there).
#   bash bench/host_bench.sh <build-dir>
# Settings (environment): HOST_BENCH_ROUNDS (9), HOST_BENCH_IDLE_MS (3000),
# HOST_BENCH_TRIVIAL (2000), HOST_BENCH_FILE (200).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:?usage: bench/host_bench.sh <build-dir>}" && pwd)"
APP="$BUILD/quillon"
[ -x "$APP" ] || { echo "host_bench: $APP is missing; build the app first" >&2; exit 1; }
grep -q quillonBenchFirstFrame "$APP" ||
  { echo "host_bench: $APP has no first-frame probe; configure with -DQUILLON_AUTOMATION=ON" >&2; exit 1; }
[ -d "$ROOT/e2e/node_modules/selenium-webdriver" ] ||
  { echo "host_bench: e2e/node_modules is missing (make deps)" >&2; exit 1; }
for tool in xvfb-run dbus-run-session gnome-keyring-daemon WebKitWebDriver node xdotool; do
  command -v "$tool" >/dev/null || { echo "host_bench: $tool is missing (make deps)" >&2; exit 1; }
done

FLOOR="$BUILD/floor_window"
[ -x "$FLOOR" ] || { echo "host_bench: $FLOOR is missing; build the app first" >&2; exit 1; }

# The stored-session start runs the account site's stand-in where the UI was built to find it.
if [ -f "$BUILD/ui-settings.txt" ]; then
  export $(grep '^QUILLON_ACCOUNT_URL=' "$BUILD/ui-settings.txt")
fi

# The session bus chatters about the accessibility services it starts; the figures go to stdout.
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- bash "$ROOT/bench/host/session.sh" "$APP" "$FLOOR"
