#!/usr/bin/env bash
# Saves a picture of the window at its design size, drawn off-screen, to docs/window.png (or $1).
# BUILD_DIR picks the build tree (default build/); only the small drawing tool is built.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
out="${1:-docs/window.png}"
mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"

# The drawing tool is built with the tests.
cmake -S . -B "$build_dir" -G Ninja -DVELMORA_WERROR=ON -DVELMORA_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --target window_screenshot >/dev/null

cd "$build_dir"
QT_QPA_PLATFORM=offscreen tests/app/window_screenshot "$out"
echo "saved $out"
