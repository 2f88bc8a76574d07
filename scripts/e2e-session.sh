#!/usr/bin/env bash
# Inside the display and the D-Bus session of run-e2e.sh: unlock a keyring, then run the tests.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SESSION_ROOT="$(mktemp -d /tmp/quillon-e2e-session-XXXXXX)"
trap 'pkill -P $$ >/dev/null 2>&1 || true; rm -rf "$SESSION_ROOT"' EXIT
export HOME="$SESSION_ROOT/home" XDG_DATA_HOME="$SESSION_ROOT/data" \
  XDG_CONFIG_HOME="$SESSION_ROOT/config" XDG_RUNTIME_DIR="$SESSION_ROOT/runtime"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# The keyring's password only guards this throwaway session.
eval "$(printf 'quillon-e2e' | gnome-keyring-daemon --unlock --components=secrets --daemonize)"
export GNOME_KEYRING_CONTROL
# WebKit's GPU paths do not exist under Xvfb.
export WEBKIT_DISABLE_DMABUF_RENDERER=1 LIBGL_ALWAYS_SOFTWARE=1
cd "$ROOT/e2e"
if [ "$#" -gt 0 ]; then
  exec node --test --test-concurrency=1 "$@"
fi
exec node --test --test-concurrency=1 tests/
