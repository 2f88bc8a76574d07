#!/usr/bin/env bash
# The real binary with no display: --help and --version answer, exit 0, and never reach the
# instance that is already running (a listener stands in for it on the single-instance socket).
#   app_command_line_test.sh BINARY VERSION
set -euo pipefail
BINARY="$1"
VERSION="$2"
WORK="$(mktemp -d)"
LISTENER=""
cleanup() {
  if [ -n "$LISTENER" ]; then kill "$LISTENER" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/home" "$WORK/runtime"
chmod 700 "$WORK/runtime"
SOCKET="$WORK/runtime/dev_quillon_desktop_si.sock"

# Any connection to the running instance's socket leaves a mark.
python3 - "$SOCKET" "$WORK/connected" <<'PY' &
import socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
server.bind(sys.argv[1])
server.listen(8)
while True:
    connection, _ = server.accept()
    open(sys.argv[2], "a").write("connected\n")
    connection.close()
PY
LISTENER=$!
for _ in $(seq 100); do [ -S "$SOCKET" ] && break; sleep 0.05; done
[ -S "$SOCKET" ] || { echo "FAIL: the stand-in instance did not start"; exit 1; }

failures=0
check() {
  local name="$1" pattern="$2"
  shift 2
  local out status=0
  out="$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" \
    XDG_DATA_HOME="$WORK/home/data" XDG_CONFIG_HOME="$WORK/home/config" \
    "$BINARY" "$@" 2>"$WORK/stderr")" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "FAIL $name: exit $status, stderr: $(cat "$WORK/stderr")"; failures=$((failures + 1)); return
  fi
  if ! grep -Eq -- "$pattern" <<<"$out"; then
    echo "FAIL $name: output does not match $pattern:"; echo "$out"; failures=$((failures + 1)); return
  fi
  if [ -s "$WORK/stderr" ]; then
    echo "FAIL $name: wrote to stderr: $(cat "$WORK/stderr")"; failures=$((failures + 1)); return
  fi
  echo "ok $name"
}

version_line="^quillon ${VERSION//./\\.}\$"
check "--version prints the project version" "$version_line" --version
check "--help lists --help" "^  --help " --help
check "--help lists --version" "^  --version " --help
check "--help names the URL operand" "^Usage: quillon \[OPTION\.\.\.\] \[URL\]" --help
check "--version wins over a link beside it" "$version_line" --version "quillon://auth/callback?code=x"
check "--help after --verbose" "^Usage: quillon" --verbose --help

sleep 0.2
if [ -e "$WORK/connected" ]; then
  echo "FAIL: an informational option connected to the running instance"; failures=$((failures + 1))
fi
if [ -e "$WORK/home/data" ]; then
  echo "FAIL: an informational option created the local store"; failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
