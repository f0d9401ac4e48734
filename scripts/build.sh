#!/usr/bin/env bash
# Configures and builds into build/ (warnings are errors, so the build stays warning-free). Extra
# arguments go to the configure step, e.g. -DVELMORA_BUILD_TESTS=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON "$@" >/dev/null
cmake --build build
