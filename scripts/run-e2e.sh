#!/usr/bin/env bash
# Runs the end-to-end journeys against the real binary: a virtual display, a private D-Bus
# session with an unlocked keyring, and temporary per-user folders.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${1:-build}"
export QUILLON_BINARY="$ROOT/$BUILD/quillon"
export E2E_ARTIFACTS="${E2E_ARTIFACTS:-$ROOT/e2e/artifacts}"
shift || true
[ -x "$QUILLON_BINARY" ] || { echo "run-e2e: $QUILLON_BINARY is missing; build first" >&2; exit 1; }
mkdir -p "$E2E_ARTIFACTS"
# The journeys run the account site where the UI was built to find it.
if [ -f "$ROOT/$BUILD/ui-settings.txt" ]; then
  export $(grep '^QUILLON_ACCOUNT_URL=' "$ROOT/$BUILD/ui-settings.txt")
fi
exec xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  dbus-run-session -- bash "$ROOT/scripts/e2e-session.sh" "$@"
