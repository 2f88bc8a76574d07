#!/usr/bin/env bash
# Installs Quillon for the current user (no root): the binary in ~/.local/bin, the icons, and a
# desktop entry that makes it the handler of quillon:// links, so the browser's sign-in
# callback launches it.
#
#   install-user.sh                          build without automation and install
#   install-user.sh --prebuilt BIN           install BIN instead of building (the tests do this)
#   install-user.sh --link-handler-only BIN  only register BIN as the link handler (make run)
#   install-user.sh --uninstall              remove what the other forms installed
#
# A plain install builds against the production account site; QUILLON_ACCOUNT_URL in the
# environment picks another one. QUILLON_REQUIRE_SIGN_IN_STATE=ON refuses sign-in callbacks
# without the sign-in's state from the first sign-in, for a site known to echo it; off unless set.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
DATA_HOME="${XDG_DATA_HOME:-$HOME/.local/share}"
APPLICATIONS="$DATA_HOME/applications"
BIN_DIR="$HOME/.local/bin"
DESKTOP_FILE="quillon.desktop"
ICON_NAME="dev.quillon.desktop"

# The program's path as the first word of the Exec key. Quoted only when it holds a character
# that the Desktop Entry rules reserve: xdg-open of xdg-utils 1.1.3 (Debian 12), when no desktop
# has an opener of its own, runs that first word as it stands, so needless quotes break it.
# Inside quotes ", `, $ and \ take a backslash; % is always doubled (it starts field codes);
# then the whole is escaped once more as a string value, which doubles every backslash.
exec_program_word() {
  local word="${1//%/%%}"
  local reserved=$' \t\n"\'\\><~|&;$*?#`()'
  if [ "${word//["$reserved"]/}" != "$word" ]; then
    word="${word//\\/\\\\}"
    word="${word//\"/\\\"}"
    word="${word//\`/\\\`}"
    word="${word//\$/\\\$}"
    word="\"$word\""
  fi
  word="${word//\\/\\\\}"
  word="${word//$'\n'/\\n}"
  word="${word//$'\t'/\\t}"
  word="${word//$'\r'/\\r}"
  printf '%s' "$word"
}

register_handler() {
  local binary="$1"
  mkdir -p "$APPLICATIONS"
  local program
  program="$(exec_program_word "$binary")"
  # Desktops that follow the rules start such a path; xdg-open 1.1.3 on its own does not, and
  # GLib does not undo %% in the program's path either.
  if [ "$program" != "$binary" ]; then
    echo "install-user: warning: the desktop entry has to quote or escape '$binary';" \
      "xdg-open may fail to start it for quillon:// links (install from a path without" \
      "spaces, % or shell characters)" >&2
  fi
  local line
  while IFS= read -r line || [ -n "$line" ]; do
    case "$line" in
      Exec=*) printf 'Exec=%s %%u\n' "$program" ;;
      *) printf '%s\n' "$line" ;;
    esac
  done <"$ROOT/icons/quillon.desktop" >"$APPLICATIONS/$DESKTOP_FILE"
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database "$APPLICATIONS" >/dev/null 2>&1 || true
  fi
  if command -v xdg-mime >/dev/null 2>&1; then
    xdg-mime default "$DESKTOP_FILE" x-scheme-handler/quillon
  fi
}

install_binary() {
  local binary="$1"
  mkdir -p "$BIN_DIR"
  install -m 0755 "$binary" "$BIN_DIR/quillon"
  local size source_icon target
  for size in 32 128 256; do
    case "$size" in
      32) source_icon="32x32.png" ;;
      128) source_icon="128x128.png" ;;
      256) source_icon="128x128@2x.png" ;;
    esac
    target="$DATA_HOME/icons/hicolor/${size}x${size}/apps"
    mkdir -p "$target"
    install -m 0644 "$ROOT/icons/$source_icon" "$target/$ICON_NAME.png"
  done
  register_handler "$BIN_DIR/quillon"
  echo "Quillon is installed in $BIN_DIR/quillon and handles quillon:// links."
}

case "${1:-}" in
  --link-handler-only)
    register_handler "$(realpath "$2")"
    exit 0
    ;;
  --prebuilt)
    install_binary "$(realpath "$2")"
    exit 0
    ;;
  --uninstall)
    rm -f "$BIN_DIR/quillon" "$APPLICATIONS/$DESKTOP_FILE"
    for size in 32 128 256; do rm -f "$DATA_HOME/icons/hicolor/${size}x${size}/apps/$ICON_NAME.png"; done
    if command -v update-desktop-database >/dev/null 2>&1; then
      update-desktop-database "$APPLICATIONS" >/dev/null 2>&1 || true
    fi
    # Drop our line from the user's default applications, leaving any other choice alone.
    MIMEAPPS="${XDG_CONFIG_HOME:-$HOME/.config}/mimeapps.list"
    if [ -f "$MIMEAPPS" ]; then
      sed -i '/^x-scheme-handler\/quillon=quillon\.desktop;\?$/d' "$MIMEAPPS"
    fi
    echo "Quillon is removed; its local data stays (see the README to remove it)."
    exit 0
    ;;
  "") ;;
  *)
    echo "install-user: unknown option '$1'" >&2
    exit 2
    ;;
esac

BUILD="$ROOT/build-release"
# Without a chosen site, forget one that an earlier install chose, so a plain install always
# talks to the production account site.
if [ -n "${QUILLON_ACCOUNT_URL:-}" ]; then
  site=(-DQUILLON_ACCOUNT_URL="$QUILLON_ACCOUNT_URL")
else
  site=(-UQUILLON_ACCOUNT_URL)
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_AUTOMATION=OFF "${site[@]}" \
  -DQUILLON_REQUIRE_SIGN_IN_STATE="${QUILLON_REQUIRE_SIGN_IN_STATE:-OFF}"
cmake --build "$BUILD" --target app
install_binary "$BUILD/quillon"
