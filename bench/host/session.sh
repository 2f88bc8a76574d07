#!/usr/bin/env bash
# Inside the display and the D-Bus session of bench/host_bench.sh: unlock a keyring, then run the
# start/memory rounds and the bridge round trips.
#   session.sh <app-binary> <floor-binary>
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
APP="$1"
FLOOR="$2"
SESSION_ROOT="$(mktemp -d /tmp/quillon-bench-session-XXXXXX)"
trap 'rm -rf "$SESSION_ROOT"' EXIT
export HOME="$SESSION_ROOT/home" XDG_DATA_HOME="$SESSION_ROOT/data" \
  XDG_CONFIG_HOME="$SESSION_ROOT/config" XDG_RUNTIME_DIR="$SESSION_ROOT/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The keyring's password only guards this throwaway session.
eval "$(printf 'quillon-bench' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL
# The same rendering settings as the end-to-end runs: no GPU paths under Xvfb.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export QUILLON_BINARY="$APP"

status=0
echo "== host start and memory: $APP against $FLOOR"
node "$HERE/start_memory.mjs" "$APP" "$FLOOR" || status=1
echo
echo "== bridge round trips (in the page, performance.now())"
node "$HERE/bridge_latency.mjs" "$FLOOR" || status=1
exit $status
