#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang, AddressSanitizer and UndefinedBehaviorSanitizer, runs
# each for a bounded time and prints its executions, coverage (libFuzzer's edge count "cov" and feature
# count "ft" at the end of the run) and findings. An input that crashes a harness is kept in
# tests/fuzz/corpus/<harness>/ (crash-*, leak-*, timeout-*, oom-*), where the test command replays it.
#
#   scripts/fuzz.sh [seconds per harness, default 60] [harness ...]
#   FUZZ_RUNS=1000000 scripts/fuzz.sh 3600    # each stops at a million executions, or after an hour
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

SECONDS_EACH=${1:-60}
if [ "$#" -gt 0 ]; then shift; fi
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}
if [ "$#" -gt 0 ]; then
    harnesses=("$@")
else
    harnesses=()
    for source in tests/fuzz/fuzz_*.cpp; do
        harnesses+=("$(basename "$source" .cpp)")
    done
fi

# Optimised (libFuzzer's advice: several times the executions of -O0) with the assertions kept.
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g" \
    -DQUORVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
    >/dev/null
cmake --build "$BUILD_DIR" -j2 --target "${harnesses[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen

count_findings() {
    find "$1" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) |
        wc -l
}

status=0
results=()
for harness in "${harnesses[@]}"; do
    kept="tests/fuzz/corpus/$harness"
    work="$BUILD_DIR/fuzz-work/$harness"
    log="$BUILD_DIR/fuzz-logs/$harness.log"
    mkdir -p "$kept" "$work" "$(dirname "$log")"
    before=$(count_findings "$kept")
    echo "== $harness: ${SECONDS_EACH}s (log: $log)"
    # New coverage goes to the work folder; only findings are written into the repository.
    "$BUILD_DIR/tests/fuzz/$harness" -max_total_time="$SECONDS_EACH" -runs="${FUZZ_RUNS:--1}" \
        -print_final_stats=1 -timeout=10 -entropic=0 \
        -max_len=16384 -rss_limit_mb=4096 -artifact_prefix="$kept/" "$work" "$kept" >"$log" 2>&1 || true
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    if [ -z "$executions" ]; then
        executions=$(grep -o '^#[0-9]*' "$log" | tail -n 1 | tr -d '#')
    fi
    last=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
    cov=$(echo "$last" | sed -n 's/cov: \([0-9]*\).*/\1/p')
    ft=$(echo "$last" | sed -n 's/.*ft: \([0-9]*\)/\1/p')
    findings=$(($(count_findings "$kept") - before))
    if [ "$findings" -gt 0 ]; then status=1; fi
    results+=("$(printf '%-24s %14s %7s %7s %9s' "$harness" "${executions:-?}" "${cov:-?}" "${ft:-?}" "$findings")")
done

printf '\n%-24s %14s %7s %7s %9s\n' "harness" "executions" "cov" "ft" "findings"
printf '%s\n' "${results[@]}"
exit "$status"
