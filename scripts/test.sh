#!/usr/bin/env bash
# Installs what is missing, builds into build/ and runs every test headless; then the same suite
# under AddressSanitizer and UndefinedBehaviorSanitizer, again under ThreadSanitizer, and every fuzz
# target for 30 seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
export QT_QPA_PLATFORM=offscreen
ctest --test-dir build --output-on-failure --timeout 600
scripts/sanitize.sh
scripts/tsan.sh
scripts/fuzz.sh 30
