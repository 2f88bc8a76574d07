#!/usr/bin/env bash
# The idle benchmark: the CPU time of the app's processes while nothing happens, in the states a
# person leaves the app in (bench/idle/idle_bench.mjs). Needs a build configured with
# -DQUILLON_AUTOMATION=ON.
#   bash bench/idle_bench.sh <build-dir>
# Settings (environment): IDLE_BENCH_WINDOW_S (30), IDLE_BENCH_ROUNDS (3), IDLE_BENCH_SETTLE_S (15),
# IDLE_BENCH_STATES (all of "signin settings workspace chat editor stream").
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:?usage: bench/idle_bench.sh <build-dir>}" && pwd)"
APP="$BUILD/quillon"
[ -x "$APP" ] || { echo "idle_bench: $APP is missing; build first" >&2; exit 1; }
grep -q quillonBenchFirstFrame "$APP" ||
  { echo "idle_bench: $APP has no automation; configure with -DQUILLON_AUTOMATION=ON" >&2; exit 1; }
if [ -f "$BUILD/ui-settings.txt" ]; then
  export $(grep '^QUILLON_ACCOUNT_URL=' "$BUILD/ui-settings.txt")
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- bash "$ROOT/bench/idle/session.sh" "$APP"
