#!/usr/bin/env bash
# Installs what is missing, checks that the core stays free of the window toolkit, builds into build/
# with the tests and benchmarks and runs every test headless (the Debian package is made, checked by
# lintian and run unpacked among them); then the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer, again under ThreadSanitizer, and every fuzz target for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
scripts/check-layers.sh
# Configured for /usr and hardened like scripts/package.sh, so the package the tests make is the one
# users get.
scripts/build.sh -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCHMARKS=ON -DCMAKE_INSTALL_PREFIX=/usr -DVELMORA_HARDENING=ON
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 600 -j "$(nproc)"
scripts/sanitize.sh
scripts/tsan.sh
scripts/fuzz.sh 30
