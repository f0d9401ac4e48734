#!/usr/bin/env bash
# Builds the whole suite with ThreadSanitizer into build-tsan/ and runs it. A data race aborts the
# test that ran into it, so the run fails instead of printing a warning nobody reads.
#
# Qt's libraries are not instrumented: what they allocate, copy and free is left out of the checks
# (ignore_noninstrumented_modules), and our own hand-overs through Qt's event queue are announced in
# the code. scripts/tsan.supp is where a report from inside Qt alone would go, with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
# -O1, as ThreadSanitizer's documentation suggests, and line tables only: a report names file and line
# all the same, and a test file compiles in well under the time -O2 -g takes.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_TSAN=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DVELMORA_BUILD_TESTS=ON --no-warn-unused-cli >/dev/null
cmake --build build-tsan

export QT_QPA_PLATFORM=offscreen
# die_after_fork=0: the command line's tests start the program with QProcess from a process that
# already runs server threads; the child only execs, so nothing runs unchecked there.
export TSAN_OPTIONS="halt_on_error=1 abort_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 die_after_fork=0 suppressions=$PWD/scripts/tsan.supp"
# A tree configured without its tests must fail here, not pass with nothing run. Two at a time, as the
# other trees: every upper bound a test puts on waiting is stretched by this tree's factor (5).
# The workbook readers (label reader) run in the normal tree only, as in sanitize.sh.
ctest --test-dir build-tsan --output-on-failure --timeout 900 --no-tests=error -LE reader -j "$(nproc)"
