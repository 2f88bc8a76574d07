#!/usr/bin/env bash
# `make package`: the release build without automation, then a .deb of it (CPack), written into
# the build folder. Prints the package's path as the last line.
#   build-package.sh [BUILD_DIR]     (default build-release)
# A plain build talks to the production account site; QUILLON_ACCOUNT_URL picks another one.
# QUILLON_REQUIRE_SIGN_IN_STATE=ON refuses sign-in callbacks without the sign-in's state from the
# first sign-in, for a site known to echo it; off unless set, as the production site's echo cannot
# be checked from here.
# JOBS caps the build's parallel jobs (the build tool's own choice when unset).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$ROOT/${1:-build-release}"
# Forget a site an earlier build chose, so that the default really is the production site.
if [ -n "${QUILLON_ACCOUNT_URL:-}" ]; then
  site=(-DQUILLON_ACCOUNT_URL="$QUILLON_ACCOUNT_URL")
else
  site=(-UQUILLON_ACCOUNT_URL)
fi
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLON_AUTOMATION=OFF \
  "${site[@]}" -DQUILLON_REQUIRE_SIGN_IN_STATE="${QUILLON_REQUIRE_SIGN_IN_STATE:-OFF}" >/dev/null
cmake --build "$BUILD" ${JOBS:+-j "$JOBS"} --target app package_docs
rm -f "$BUILD"/quillon_*.deb
(cd "$BUILD" && cpack -G DEB >/dev/null)
deb=("$BUILD"/quillon_*.deb)
[ -f "${deb[0]}" ] || { echo "build-package: cpack wrote no .deb" >&2; exit 1; }
echo "${deb[0]}"
