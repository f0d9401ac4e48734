#!/usr/bin/env bash
# Builds the whole suite with ThreadSanitizer into build-tsan/ and runs it. A data race aborts the
# test that ran into it, so the run fails instead of printing a warning nobody reads.
#
# Qt's libraries are not instrumented: what they allocate and free is left out of the checks
# (ignore_noninstrumented_modules), our own hand-overs through Qt's event queue are announced in the
# code, and scripts/tsan.supp holds the few Qt-internal reports that remain, each with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_TSAN=ON >/dev/null
cmake --build build-tsan

export QT_QPA_PLATFORM=offscreen
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=$PWD/scripts/tsan.supp"
ctest --test-dir build-tsan --output-on-failure --timeout 900
