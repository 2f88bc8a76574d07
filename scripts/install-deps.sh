#!/usr/bin/env bash
# Installs what building, running and testing Quillon needs on Debian 12, then the UI's npm
# packages. Safe to run again: it installs only what is missing.
set -euo pipefail

cd "$(dirname "$0")/.."

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config make
  libgtk-3-dev libwebkit2gtk-4.1-dev libsecret-1-dev libbrotli-dev nlohmann-json3-dev libsqlite3-dev
  libglib2.0-dev libgtest-dev xdg-utils desktop-file-utils
  dpkg-dev
  clang libclang-rt-14-dev clang-format
)
TEST_PACKAGES=(
  xvfb xauth webkit2gtk-driver gnome-keyring libsecret-tools dbus dbus-x11
  imagemagick xdotool x11-utils xsettingsd libglib2.0-bin python3 findutils coreutils procps
  lintian
)
# Only the benchmarks use these: the project search is timed against ripgrep.
BENCH_PACKAGES=(ripgrep)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for package in "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
# Node.js may come from Debian or from another package source that already ships npm;
# only install Debian's when there is none, since the two conflict.
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

node_version="$(node -p 'process.versions.node')"
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "install-deps: Node.js $node_version is too old for the UI build (need 20.19 or later)" >&2
  exit 1
fi

install_npm() {
  local folder="$1"
  [ -f "$folder/package-lock.json" ] || return 0
  # Reinstall only when the lock file changed since the last install.
  local stamp="$folder/node_modules/.quillon-lock"
  if [ -f "$stamp" ] && cmp -s "$folder/package-lock.json" "$stamp"; then return 0; fi
  echo "install-deps: npm ci in $folder"
  (cd "$folder" && npm ci --no-audit --no-fund --loglevel=error)
  cp "$folder/package-lock.json" "$stamp"
}
install_npm desktop
install_npm e2e
