#!/usr/bin/env bash
# The project search: the core's search of the benchmarks' project against ripgrep on one thread
# (search_bench), Go to file's ranking in node (fuzzy_filter_bench.mjs), then the editor's panels
# through the real binary (bench/app/search_bench.mjs):
# Go to file's keystrokes on that project against a 2-file one, and the code editor's keystrokes
# while searches run against idle. Needs a build configured with -DQUILLON_AUTOMATION=ON and
# -DQUILLON_BENCH=ON, and ripgrep (scripts/install-deps.sh).
#   bash bench/search_bench.sh <build-dir>
# Settings (environment): APP_BENCH_TREE (the folder the tree is kept in between runs, shared with
# bench/app_bench.sh), SEARCH_BENCH_ROUNDS (7), SEARCH_BENCH_KEYS (31).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:?usage: bench/search_bench.sh <build-dir>}" && pwd)"
APP="$BUILD/quillon"
SEARCHER="$BUILD/search_bench"
for binary in "$APP" "$SEARCHER"; do
  [ -x "$binary" ] || { echo "search_bench: $binary is missing; build first" >&2; exit 1; }
done
grep -q quillonBenchFirstFrame "$APP" ||
  { echo "search_bench: $APP has no automation; configure with -DQUILLON_AUTOMATION=ON" >&2; exit 1; }

TREE="${APP_BENCH_TREE:-$BUILD/bench-tree/project}"
status=0
"$SEARCHER" "$TREE" "${SEARCH_BENCH_ROUNDS:-7}" || status=1
# Go to file's ranking alone, for reading beside the app's keystrokes below.
node "$ROOT/bench/fuzzy_filter_bench.mjs" || status=1

if [ -f "$BUILD/ui-settings.txt" ]; then
  export $(grep '^QUILLON_ACCOUNT_URL=' "$BUILD/ui-settings.txt")
fi
export SEARCH_BENCH_TREE_ROOT="$TREE"
xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- bash "$ROOT/bench/app/session.sh" "$APP" search_bench.mjs || status=1
exit $status
