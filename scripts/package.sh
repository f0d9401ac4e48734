#!/usr/bin/env bash
# Builds the Debian package build/parservelmora_<version>_<arch>.deb: configures build/ for /usr with
# the distribution's hardening flags, builds it, checks its AppStream metadata, lets CPack make the package (library dependencies from dpkg-shlibdeps) and has lintian
# check it, failing on any error. Extra arguments go to the configure step.
# Install it with: apt install ./build/parservelmora_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --package
scripts/build.sh -DCMAKE_INSTALL_PREFIX=/usr -DVELMORA_HARDENING=ON "$@"
appstreamcli validate --no-net packaging/ru.velmora.ParserVelmora.metainfo.xml
(cd build && cpack --config CPackConfig.cmake >/dev/null)
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/CPackConfig.cmake)
deb="build/parservelmora_${version}_$(dpkg --print-architecture).deb"
lintian --fail-on error --info "$deb"
echo "$deb"
