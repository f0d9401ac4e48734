#!/usr/bin/env bash
# Builds the libFuzzer targets into build-fuzz/ with clang and runs each for <seconds> on a scratch
# copy of its seed corpus, so the repository's corpus is never written. A crash, a sanitizer report,
# a broken invariant or a hang fails the script; its reproducer stays in build-fuzz/crashes/<target>/.
# Usage: scripts/fuzz.sh <seconds> [target...]   (no target: all of them)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh <seconds> [target...]}
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(fuzz_parse_between fuzz_html_text fuzz_card_extraction fuzz_cookie_man fuzz_http_response_reader
        fuzz_card_from_bytes fuzz_salary_text)
fi

if [ ! -f build-fuzz/build.ninja ]; then
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DVELMORA_WERROR=ON -DVELMORA_FUZZ=ON >/dev/null
fi
cmake --build build-fuzz --target "${targets[@]}"

export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One target for <seconds>; its verdict goes into the scratch folder, to be read once all have run.
fuzz_one() {
    local t=$1
    mkdir -p "$scratch/$t" "build-fuzz/crashes/$t"
    cp -R "fuzz/corpus/$t/." "$scratch/$t/"
    local log="build-fuzz/crashes/$t/last-run.log"
    # -timeout well below the run time, so one input that hangs is reported as such.
    if build-fuzz/fuzz/"$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 -print_final_stats=1 \
        -artifact_prefix="build-fuzz/crashes/$t/" "$scratch/$t" >"$log" 2>&1; then
        echo passed >"$scratch/$t.verdict"
    else
        echo failed >"$scratch/$t.verdict"
    fi
}

# Each target is one process on one core: as many at a time as there are cores, so that every target
# still has its whole <seconds> of a core.
jobs=$(nproc)
running=0
for t in "${targets[@]}"; do
    if [ "$running" -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_one "$t" &
    running=$((running + 1))
done
wait

passed=0
failed=0
for t in "${targets[@]}"; do
    log="build-fuzz/crashes/$t/last-run.log"
    if [ "$(cat "$scratch/$t.verdict" 2>/dev/null)" = passed ]; then
        execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        echo "$t: ${execs:-?} execs"
        passed=$((passed + 1))
    else
        echo "$t: FAILED (reproducer and log in build-fuzz/crashes/$t/)"
        tail -n 40 "$log"
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
