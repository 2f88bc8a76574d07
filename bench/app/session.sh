#!/usr/bin/env bash
# Inside the display and the D-Bus session of bench/app_bench.sh: unlock a keyring, then run the
# app benchmark, or the one named.
#   session.sh <app-binary> [<script in bench/app>]
set -euo pipefail
HERE="$(cd "$(dirname "$0")" && pwd)"
SESSION_ROOT="$(mktemp -d /tmp/quillon-app-bench-XXXXXX)"
trap 'pkill -P $$ >/dev/null 2>&1 || true; rm -rf "$SESSION_ROOT"' EXIT
export HOME="$SESSION_ROOT/home" XDG_DATA_HOME="$SESSION_ROOT/data" \
  XDG_CONFIG_HOME="$SESSION_ROOT/config" XDG_RUNTIME_DIR="$SESSION_ROOT/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The keyring's password only guards this throwaway session.
eval "$(printf 'quillon-bench' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
export QUILLON_BINARY="$1"
cd "$HERE/../../e2e"
exec node "$HERE/${2:-app_bench.mjs}"
