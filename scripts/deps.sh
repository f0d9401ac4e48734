#!/usr/bin/env bash
# Installs the Debian packages the build needs; with --package also what makes and checks the Debian
# package, and with --tests that and what the tests, benchmarks, sanitizer and fuzz builds need; does
# nothing when all are present.
# Usage: scripts/deps.sh [--package | --tests]
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-qpa-plugins
    libcurl4-openssl-dev libssl-dev openssl
    libsqlite3-dev libpq-dev
    libxlsxwriter-dev
    fonts-dejavu-core
)
if [ "${1:-}" = "--package" ] || [ "${1:-}" = "--tests" ]; then
    packages+=(dpkg-dev lintian appstream)
fi
if [ "${1:-}" = "--tests" ]; then
    packages+=(
        libgtest-dev libbenchmark-dev libzip-dev
        desktop-file-utils devscripts dbus-daemon systemd
        postgresql
        clang libclang-rt-14-dev llvm
        libreoffice-calc-nogui python3-openpyxl
    )
fi

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
