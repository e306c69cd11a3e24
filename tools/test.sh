#!/usr/bin/env bash
# Sets up, builds and runs every test: the normal build, the address and
# undefined-behaviour sanitizer build, the thread-sanitizer tests and a short
# run of every fuzzer. Exits non-zero when anything fails.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)
fuzz_seconds=${FUZZ_SECONDS:-15}
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# Each step's time, printed at the end.
timings=()
step_name=""
step_start=$SECONDS
end_step() {
  if [ -n "$step_name" ]; then
    timings+=("$(printf '%5ds  %s' $((SECONDS - step_start)) "$step_name")")
  fi
  step_name=""
}
step() {
  end_step
  step_name=$*
  step_start=$SECONDS
  printf '\n=== %s ===\n' "$*"
}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# The tests each ctest step skipped, with the reason each gave, are named
# at the end: a skip is seen there, not lost in the log. Under CI=true a
# test whose tool is missing fails instead; only missing hardware skips.
skips=()
run_ctest() { # build dir, extra ctest args...
  local dir=$1 report list; shift
  report=$PWD/$dir/ctest-report.xml
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error --output-junit "$report" "$@"
  list=$(python3 - "$report" <<'EOF'
import sys
import xml.etree.ElementTree as ET
for case in ET.parse(sys.argv[1]).iter('testcase'):
    if case.get('status') not in ('notrun', 'disabled'):
        continue
    skipped = case.find('skipped')
    reason = skipped.get('message') if skipped is not None else case.get('status')
    # GoogleTest gives its reason under "file:line: Skipped", the browser
    # test on its "SKIPPED:" line.
    out = (case.findtext('system-out') or '').splitlines()
    for i, line in enumerate(out):
        if line.endswith(': Skipped') and i + 1 < len(out):
            reason = out[i + 1]
        elif line.startswith('SKIPPED:'):
            reason = line[len('SKIPPED:'):].strip()
    print('  %s: %s' % (case.get('name'), reason))
EOF
  )
  if [ -n "$list" ]; then
    skips+=("$step_name:" "$list")
  else
    skips+=("$step_name: none skipped")
  fi
}

step "setup"
bash tools/setup.sh

step "build"
configure build
cmake --build build -j "$jobs"
step "tests"
run_ctest build

step "sanitizer build (address, undefined)"
configure build-asan -DSCRIVO_SANITIZE=ON -DSCRIVO_BENCH=OFF
cmake --build build-asan -j "$jobs"
step "sanitizer tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_ctest build-asan

# Every step runs or the script fails: nothing here decides to skip one.
step "thread-sanitizer build"
configure build-tsan -DSCRIVO_TSAN=ON -DSCRIVO_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target scrivo_tsan_tests
step "thread-sanitizer tests"
# atexit_sleep_ms=0: by default the sanitizer sleeps 1 s at exit while any
# thread it knows of has not ended, and log4cplus's pool workers detach
# themselves as the pool shuts down at exit, so one still unwinding costs a
# program that second at random. The tests that bound how soon the host and
# the shims end would then measure the sanitizer, not our programs.
TSAN_OPTIONS=halt_on_error=1:atexit_sleep_ms=0 run_ctest build-tsan -L tsan

step "fuzzer build"
CC=clang CXX=clang++ configure build-fuzz -DSCRIVO_FUZZ=ON -DSCRIVO_BENCH=OFF
fuzzers=$(grep . build-fuzz/fuzzers.txt || true)
[ -n "$fuzzers" ] || { echo "no fuzzers listed in build-fuzz/fuzzers.txt"; exit 1; }
cmake --build build-fuzz -j "$jobs" --target scrivo_fuzzers
step "fuzzers (${fuzz_seconds}s each)"
# One fuzzer a core at a time; each prints its last line, or its log on failure.
fuzz_one() {
  local fuzzer=$1 exe corpus log
  exe=$(find build-fuzz -type f -name "$fuzzer" -perm -u+x -print -quit)
  [ -n "$exe" ] || { echo "fuzzer $fuzzer not built"; return 1; }
  corpus=$(mktemp -d)
  if [ -d "tests/fuzz/corpus/$fuzzer" ]; then cp -r "tests/fuzz/corpus/$fuzzer/." "$corpus/"; fi
  log=$(mktemp)
  if ! "$exe" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=10 "$corpus" >"$log" 2>&1; then
    tail -n 80 "$log"; echo "fuzzer $fuzzer failed"; rm -rf "$corpus" "$log"; return 1
  fi
  echo "$fuzzer: $(tail -n 1 "$log")"
  rm -rf "$corpus" "$log"
}
export -f fuzz_one
export fuzz_seconds
printf '%s\n' "$fuzzers" | xargs -P "$jobs" -I{} bash -c 'fuzz_one "$1"' _ {}

end_step
printf '\n=== step times ===\n'
printf '%s\n' "${timings[@]}"
printf '%5ds  all\n' "$SECONDS"
printf '\n=== skipped tests ===\n'
printf '%s\n' "${skips[@]}"
printf '\n=== all tests passed ===\n'
