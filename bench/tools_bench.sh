#!/usr/bin/env bash
# The tool turn benchmark: the real binary answering a ten-round turn in which the model looks at
# the project, against the provider stand-in (see bench/app/tools_bench.mjs). Needs a build
# configured with -DQUILLON_AUTOMATION=ON.
#   bash bench/tools_bench.sh <build-dir>
# Settings (environment): TOOLS_BENCH_TURNS (measured turns, 6).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:?usage: bench/tools_bench.sh <build-dir>}" && pwd)"
APP="$BUILD/quillon"
[ -x "$APP" ] || { echo "tools_bench: $APP is missing; build first" >&2; exit 1; }
grep -q quillonBenchFirstFrame "$APP" ||
  { echo "tools_bench: $APP has no automation; configure with -DQUILLON_AUTOMATION=ON" >&2; exit 1; }
if [ -f "$BUILD/ui-settings.txt" ]; then
  export $(grep '^QUILLON_ACCOUNT_URL=' "$BUILD/ui-settings.txt")
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- bash "$ROOT/bench/app/session.sh" "$APP" tools_bench.mjs
