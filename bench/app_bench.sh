#!/usr/bin/env bash
# The app benchmarks: the real binary on real-sized data, driven through WebKitWebDriver. A
# 100,000-file project in the editor, a 500 KB source file opened and typed in against a 20-line
# one, keystrokes in the editor and after a 50-turn chat, the web process's memory over that chat,
# and the bridge moving a 500 KB file and a 100,000-path listing against a bare window's echo and
# the core's own listing; a streamed reply's first text against a whole reply's, and keystrokes while
# a long reply streams; the core's memory after a 30 MB answer and fifty 500 KB reads. Needs a build
# configured with -DQUILLON_AUTOMATION=ON.
#   bash bench/app_bench.sh <build-dir>
# Settings (environment): APP_BENCH_TREE (a folder to keep the 100k tree in between runs),
# APP_BENCH_PARTS (which of "editor code bridge chat stream memory" to run; all), APP_BENCH_OPENS (7),
# APP_BENCH_TURNS (50), APP_BENCH_KEYS (31).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:?usage: bench/app_bench.sh <build-dir>}" && pwd)"
APP="$BUILD/quillon"
FLOOR="$BUILD/floor_window"
LISTER="$BUILD/list_files_bench"
for binary in "$APP" "$FLOOR" "$LISTER"; do
  [ -x "$binary" ] || { echo "app_bench: $binary is missing; build first" >&2; exit 1; }
done
grep -q quillonBenchFirstFrame "$APP" ||
  { echo "app_bench: $APP has no automation; configure with -DQUILLON_AUTOMATION=ON" >&2; exit 1; }

TREE="${APP_BENCH_TREE:-$BUILD/bench-tree/project}"
mkdir -p "$(dirname "$TREE")"
# Builds the tree once and checks the core's listing of it against find.
"$LISTER" "$TREE" 1

if [ -f "$BUILD/ui-settings.txt" ]; then
  export $(grep '^QUILLON_ACCOUNT_URL=' "$BUILD/ui-settings.txt")
fi
export APP_BENCH_TREE_ROOT="$TREE" APP_BENCH_LISTER="$LISTER" APP_BENCH_FLOOR="$FLOOR"
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- bash "$ROOT/bench/app/session.sh" "$APP"
