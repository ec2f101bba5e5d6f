#!/usr/bin/env bash
# One entry point for building and testing.
#   dev.sh run [ARGS...]   install, build (release) and run the demo (or `vesk ARGS...`)
#   dev.sh test            install, build with AddressSanitizer+UBSan and run every test
#   dev.sh tsan            build with ThreadSanitizer and run the networking tests
#   dev.sh fuzz [SECONDS]  build the fuzzers with clang and run them all, in parallel, in about
#                          SECONDS (default 300)
#   dev.sh bench           build (release) and run every benchmark
#   dev.sh check           the include layers and the formatting (dev.sh format rewrites it)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
JOBS=${JOBS:-$(nproc)}

./scripts/install-deps.sh

# Worktrees and clones share cache hits: paths below the checkout hash as relative.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$ROOT" -B "$dir" -G Ninja "${launcher[@]}" "$@" >/dev/null
}

# The sanitizer and fuzz trees of a CI run are built once from cold: their libraries compile as
# unity batches there (about a quarter of the compiler time). VESK_UNITY=ON|OFF overrides.
if [ "${CI:-}" = true ]; then unity=${VESK_UNITY:-ON}; else unity=${VESK_UNITY:-OFF}; fi

cmd=${1:-run}
shift || true
case "$cmd" in
  run)
    configure build -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j "$JOBS" --target vesk
    if [ $# -eq 0 ]; then set -- demo; fi
    exec ./build/vesk "$@"
    ;;
  test)
    configure build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=address,undefined -DVESK_UNITY="$unity"
    cmake --build build-asan -j "$JOBS"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    ctest --test-dir build-asan --output-on-failure -j "$JOBS" "$@" 2>&1 | tee build-asan/ctest-summary.log
    ;;
  tsan)
    configure build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_SANITIZE=thread -DVESK_TESTS_ONLY_LABEL=net \
      -DVESK_UNITY="$unity"
    cmake --build build-tsan -j "$JOBS"
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    ctest --test-dir build-tsan --output-on-failure -j "$JOBS" -L net "$@" 2>&1 | tee build-tsan/ctest-summary.log
    ;;
  fuzz)
    # SECONDS is the budget of the whole run: the fuzzers run FUZZ_JOBS (default JOBS) at a time,
    # each for an equal share (at least 10 s). fuzz/<target>.options adds libFuzzer flags, one a
    # line (e.g. -max_len=65536).
    total=${1:-300}
    configure build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESK_FUZZ=ON \
      -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVESK_UNITY="$unity"
    cmake --build build-fuzz -j "$JOBS" --target vesk_fuzzers
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    shopt -s nullglob
    fuzzers=()
    for f in build-fuzz/fuzz/fuzz_*; do [ -x "$f" ] && fuzzers+=("$f"); done
    [ ${#fuzzers[@]} -gt 0 ] || { echo "fuzz: no fuzzers were built" >&2; exit 1; }
    parallel=${FUZZ_JOBS:-$JOBS}
    [ "$parallel" -ge 1 ] || parallel=1
    rounds=$(( (${#fuzzers[@]} + parallel - 1) / parallel ))
    each=$(( total / rounds ))
    [ "$each" -ge 10 ] || each=10
    echo "fuzz: ${#fuzzers[@]} fuzzers, $parallel at a time, ${each}s each"
    run_fuzzer() { # binary; writes build-fuzz/NAME.log and build-fuzz/NAME.status
      local f=$1 name; name=$(basename "$1")
      local corpus="build-fuzz/corpus/$name" seeds=() options=()
      mkdir -p "$corpus"
      [ -d "fuzz/seeds/${name#fuzz_}" ] && seeds=("fuzz/seeds/${name#fuzz_}")
      [ -f "fuzz/$name.options" ] && mapfile -t options < <(grep -v '^[[:space:]]*\(#\|$\)' "fuzz/$name.options")
      local rc=0
      "$f" -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 "${options[@]}" \
        "$corpus" "${seeds[@]}" >"build-fuzz/$name.log" 2>&1 || rc=$?
      echo "$rc" >"build-fuzz/$name.status"
    }
    running=0
    for f in "${fuzzers[@]}"; do
      if [ "$running" -ge "$parallel" ]; then wait -n || true; running=$((running - 1)); fi
      echo "fuzz: $(basename "$f")"
      run_fuzzer "$f" &
      running=$((running + 1))
    done
    wait
    status=0
    for f in "${fuzzers[@]}"; do
      name=$(basename "$f")
      if [ "$(cat "build-fuzz/$name.status" 2>/dev/null || echo 1)" != 0 ]; then
        echo "fuzz: $name FAILED (build-fuzz/$name.log)"; tail -50 "build-fuzz/$name.log"; status=1
      fi
    done
    exit $status
    ;;
  bench)
    configure build -DCMAKE_BUILD_TYPE=Release
    cmake --build build -j "$JOBS"
    for b in build/bench/bench_*; do
      [ -x "$b" ] || continue
      echo "== $(basename "$b")"; "$b" "$@"
    done
    ;;
  check)
    python3 scripts/check-layers.py
    ./scripts/format.sh --check
    ;;
  format)
    ./scripts/format.sh
    ;;
  *)
    echo "usage: dev.sh run|test|tsan|fuzz|bench|check|format" >&2; exit 2 ;;
esac
