#!/usr/bin/env bash
# `make run`: starts the development account site on 127.0.0.1, registers the freshly built app
# as this user's handler of quillon:// links (so the browser's sign-in callback reaches it), and
# starts the app. Stopping the app stops the site.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-build}"
PORT="${2:-4100}"
ACCOUNT_URL="${3:-http://127.0.0.1:$PORT}"
BINARY="$ROOT/$BUILD/quillon"

bash "$ROOT/scripts/check-port.sh" "$PORT" "$ACCOUNT_URL"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run-dev: no display (DISPLAY or WAYLAND_DISPLAY); start Quillon from a desktop session" >&2
  exit 1
fi

# The development account site runs only when the build points at it.
if [ "$ACCOUNT_URL" = "http://127.0.0.1:$PORT" ]; then
  node "$ROOT/tools/account-site/server.mjs" --port "$PORT" &
  SITE=$!
  trap 'kill $SITE 2>/dev/null || true' EXIT
  trap 'exit 130' INT TERM
  echo "run-dev: development account site on $ACCOUNT_URL"
fi

bash "$ROOT/scripts/install-user.sh" --link-handler-only "$BINARY"
echo "run-dev: starting $BINARY (account site $ACCOUNT_URL)"
"$BINARY"
