#!/usr/bin/env bash
# Builds the whole suite with AddressSanitizer and UndefinedBehaviorSanitizer into build-asan/ and
# runs it. Every sanitizer report (memory error, leak, undefined behaviour) aborts the test that
# caused it, so the run fails instead of printing a warning nobody reads.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON \
    -DVELMORA_BUILD_TESTS=ON >/dev/null
cmake --build build-asan

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1
# The workbook readers (label reader: LibreOffice, openpyxl) check the file a run wrote, not the
# program's memory; they run in the normal tree only.
ctest --test-dir build-asan --output-on-failure --timeout 900 -LE reader -j "$(nproc)"
