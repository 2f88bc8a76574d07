#!/usr/bin/env bash
# Opening a kept conversation in the real binary: 500 turns against 5 (see
# bench/app/conversations_bench.mjs). Needs a build configured with -DQUILLON_AUTOMATION=ON.
#   bash bench/conversations_app_bench.sh <build-dir>
# Settings (environment): CONVERSATIONS_BENCH_ROUNDS (7).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "${1:?usage: bench/conversations_app_bench.sh <build-dir>}" && pwd)"
APP="$BUILD/quillon"
[ -x "$APP" ] || { echo "conversations_app_bench: $APP is missing; build first" >&2; exit 1; }
grep -q quillonBenchFirstFrame "$APP" ||
  { echo "conversations_app_bench: $APP has no automation; configure with -DQUILLON_AUTOMATION=ON" >&2; exit 1; }
if [ -f "$BUILD/ui-settings.txt" ]; then
  export $(grep '^QUILLON_ACCOUNT_URL=' "$BUILD/ui-settings.txt")
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- bash "$ROOT/bench/app/session.sh" "$APP" conversations_bench.mjs
