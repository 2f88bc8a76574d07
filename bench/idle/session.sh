#!/usr/bin/env bash
# Inside the display and the D-Bus session of bench/idle_bench.sh: unlock a keyring, then run the
# idle benchmark.
#   session.sh <app-binary>
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
SESSION_ROOT="$(mktemp -d /tmp/quillon-idle-bench-XXXXXX)"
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
export QUILLON_BINARY="$1"
cd "$HERE/../../e2e"
exec node "$HERE/idle_bench.mjs"
