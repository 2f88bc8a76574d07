#!/usr/bin/env bash
# The .deb round trip: build it, check it with lintian, install it with apt, start the installed
# binary, check that the desktop database knows the quillon:// handler, and remove it again,
# also when a check fails. Installing needs root (CI runs as root on a throwaway machine).
#   test-package.sh [BUILD_DIR]
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD_NAME="${1:-build-release}"

fail() {
  echo "test-package: FAIL: $*" >&2
  exit 1
}

deb="$(bash "$ROOT/scripts/build-package.sh" "$BUILD_NAME" | tail -n 1)"
echo "test-package: built $deb"
grep -qx 'QUILLON_AUTOMATION:BOOL=OFF' "$ROOT/$BUILD_NAME/CMakeCache.txt" ||
  fail "the packaged build has automation on"
grep -qx 'QUILLON_REQUIRE_SIGN_IN_STATE:BOOL=OFF' "$ROOT/$BUILD_NAME/CMakeCache.txt" ||
  fail "the packaged build requires a sign-in state that the production site was never seen to echo"

contents="$(dpkg-deb -c "$deb")"
for path in ./usr/bin/quillon ./usr/share/applications/quillon.desktop \
  ./usr/share/icons/hicolor/128x128/apps/dev.quillon.desktop.png \
  ./usr/share/icons/hicolor/scalable/apps/dev.quillon.desktop.svg \
  ./usr/share/man/man1/quillon.1.gz ./usr/share/doc/quillon/copyright; do
  grep -q " $path\$" <<<"$contents" || fail "the package lacks $path"
done
depends="$(dpkg-deb -f "$deb" Depends)"
grep -q 'libwebkit2gtk-4.1-0' <<<"$depends" || fail "Depends was not worked out from the binary: $depends"
grep -q '^MimeType=x-scheme-handler/quillon;$' <(dpkg-deb --fsys-tarfile "$deb" |
  tar -xO ./usr/share/applications/quillon.desktop) || fail "the desktop entry does not handle quillon://"

lintian --fail-on error --suppress-tags-from-file /dev/null "$deb" ||
  fail "lintian reports errors"

if [ "$(id -u)" -ne 0 ]; then
  echo "test-package: SKIPPED the install round trip: apt-get install needs root (CI runs it as root)"
  exit 0
fi
if dpkg-query -W -f='${Status}' quillon 2>/dev/null | grep -q "install ok installed"; then
  fail "quillon is already installed on this machine; this test would remove it afterwards"
fi

remove_package() {
  DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq quillon >/dev/null 2>&1 || true
}
trap remove_package EXIT
(cd "$(dirname "$deb")" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  --no-install-recommends "./$(basename "$deb")" >/dev/null) || fail "apt-get install failed"

version="$(env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/quillon --version)" ||
  fail "the installed quillon --version failed"
[ "$version" = "quillon $(dpkg-deb -f "$deb" Version)" ] || fail "unexpected version: $version"

grep -q '^x-scheme-handler/quillon=.*quillon\.desktop' /usr/share/applications/mimeinfo.cache ||
  fail "the desktop database does not list quillon.desktop for x-scheme-handler/quillon"
scratch="$(mktemp -d)"
handlers="$(HOME="$scratch" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
  gio mime x-scheme-handler/quillon 2>&1)" || true
rm -rf "$scratch"
grep -q 'quillon\.desktop' <<<"$handlers" || fail "gio does not know the handler: $handlers"
man -w quillon >/dev/null 2>&1 || [ -f /usr/share/man/man1/quillon.1.gz ] || fail "no man page"

remove_package
trap - EXIT
if dpkg-query -W -f='${Status}' quillon 2>/dev/null | grep -q "install ok installed"; then
  fail "the package is still installed after purge"
fi
[ ! -e /usr/bin/quillon ] || fail "/usr/bin/quillon is left after purge"
echo "test-package: ok (built, lintian clean of errors, installed, ran --version, handler known, removed)"
