#!/usr/bin/env bash
# Installs Quillon for the current user (no root): the binary in ~/.local/bin, the icons, and a
# desktop entry that makes it the handler of quillon:// links, so the browser's sign-in
# callback launches it.
#
#   install-user.sh                          build without automation and install
#   install-user.sh --link-handler-only BIN  only register BIN as the link handler (make run)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
APPLICATIONS="$DATA_HOME/applications"
DESKTOP_FILE="quillon.desktop"

register_handler() {
  local binary="$1"
  mkdir -p "$APPLICATIONS"
  # Quote the path for the Exec key: spaces and specials must survive the desktop's parser.
  local quoted
  quoted="$(printf '%s' "$binary" | sed -e 's/[\\"`$]/\\&/g')"
  sed -e "s|^Exec=.*|Exec=\"$quoted\" %u|" "$ROOT/icons/quillon.desktop" >"$APPLICATIONS/$DESKTOP_FILE"
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$APPLICATIONS" >/dev/null 2>&1 || true
  fi
  if command -v xdg-mime >/dev/null 2>&1; then
    xdg-mime default "$DESKTOP_FILE" x-scheme-handler/quillon
  fi
}

if [ "${1:-}" = "--link-handler-only" ]; then
  register_handler "$(realpath "$2")"
  exit 0
fi

BUILD="$ROOT/build-release"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_AUTOMATION=OFF \
  ${QUILLON_ACCOUNT_URL:+-DQUILLON_ACCOUNT_URL="$QUILLON_ACCOUNT_URL"}
cmake --build "$BUILD" --target app

BIN_DIR="$HOME/.local/bin"
mkdir -p "$BIN_DIR"
install -m 0755 "$BUILD/quillon" "$BIN_DIR/quillon"
for size in 32 128 256; do
  case "$size" in
    32) source_icon="32x32.png" ;;
    128) source_icon="128x128.png" ;;
    256) source_icon="128x128@2x.png" ;;
  esac
  target="$DATA_HOME/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$target"
  install -m 0644 "$ROOT/icons/$source_icon" "$target/dev.quillon.desktop.png"
done
register_handler "$BIN_DIR/quillon"
echo "Quillon is installed in $BIN_DIR/quillon and handles quillon:// links."
