#!/usr/bin/env bash
# Builds the release packages (the Debian package, the Windows ZIP and the
# web page's ZIP) as CI does and writes their SHA-256 sums to SHA256SUMS,
# for a release to publish beside them.
#   packaging/sums.sh
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(qimtools VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
for preset in debian windows web; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j >/dev/null
done
(cd build-deb && cpack -G DEB >/dev/null)
(cd build-windows && cpack -G ZIP >/dev/null)
(cd build-deb && sha256sum "qimtools_${version}_amd64.deb") >SHA256SUMS
(cd build-windows && sha256sum "qimtools-$version-win64.zip") >>SHA256SUMS
(cd build-web && cpack -G ZIP >/dev/null && sha256sum "qimtools-$version-web.zip") >>SHA256SUMS
cat SHA256SUMS
