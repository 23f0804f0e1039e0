#!/usr/bin/env bash
# Builds the tests under clang's sanitizers, each kind in its own build folder, runs them, and
# fails on any report, including one from a child process such as the end-to-end tests' program.
#
#   scripts/sanitize.sh [address] [thread] [fuzz]      (no argument: all three)
#
#   address  AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer over asan_areas,
#            in build-asan/
#   thread   ThreadSanitizer over tsan_areas, in build-tsan/
#   fuzz     every libFuzzer target of tests/fuzz/ for KLIPSO_FUZZ_SECONDS (default 5) seconds
#            each, built in build-asan/ with the same sanitizers
#
# Set CMAKE_CXX_COMPILER_LAUNCHER=ccache in the environment to build through ccache.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

# Which test areas (folders of tests/) run under which sanitizer. ThreadSanitizer takes the
# areas where threads meet: the HTTP transfer and its cancelling, the upload worker, the OAuth
# callback receiver, the sandbox service's server threads, the progress and authorization
# dialogs, the workflow.
asan_areas=(flickr settings desktop sandbox ui app e2e)
tsan_areas=(flickr desktop sandbox ui app)
# Tests (a ctest -E pattern) left out of the AddressSanitizer run: the end-to-end runs under
# Wayland compositors. Qt's Wayland platform leaves its protocol objects and the clipboard's data
# behind at exit, and Qt is built without frame pointers, so those leaks' stacks end inside Qt
# and cannot be told apart from ours by library; with full stacks the runs outlast their waits.
asan_skip='WaylandRun'

kinds=("$@")
[ ${#kinds[@]} -eq 0 ] && kinds=(address thread fuzz)

compiler=$(command -v clang++ || true)
if [ -z "$compiler" ]; then
  echo "clang++ is missing: scripts/install-deps.sh installs it." >&2
  exit 1
fi

suppressions="$root/tests/sanitizers"
jobs=$(nproc)

# Configures a build folder for clang with these sanitizers (and CMake options).
configure() {
  local dir=$1 sanitizers=$2
  shift 2
  # Light optimisation and line tables only: quicker to build, and stacks still name lines. clang
  # builds the C too (the tests' generated Wayland protocol code), as the flags are clang's.
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" \
    -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_C_COMPILER="${compiler%++}" \
    -DKLIPSO_SANITIZE="$sanitizers" "$@" >/dev/null
}

# The report folder of a build folder, emptied; every sanitizer report of every process lands
# there, so a report counts even when the process that made it hides its exit status. Anyone
# may write there (sticky, as /tmp): tests run as root start the program under the Wayland
# compositors as an unprivileged user.
fresh_reports() {
  local reports="$root/$1/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  chmod 1777 "$reports"
  echo "$reports"
}

# Fails, showing them, when the folder holds reports.
check_reports() {
  local reports=$1 what=$2
  if compgen -G "$reports/*" >/dev/null; then
    echo "$what: sanitizer reports:" >&2
    for report in "$reports"/*; do
      echo "== $report" >&2
      cat "$report" >&2
    done
    return 1
  fi
  echo "$what: no sanitizer reports."
}

# Runs the tests of these areas (CTest labels) in a build folder, leaving out the tests that
# $skip matches.
run_areas() {
  local dir=$1
  shift
  local pattern exclude=()
  pattern="^($(IFS='|'; echo "$*"))\$"
  [ -n "${skip:-}" ] && exclude=(-E "$skip")
  (cd "$dir" && ctest --output-on-failure -j "$jobs" --timeout 600 -L "$pattern" "${exclude[@]}")
}

targets_of() {
  local area
  for area in "$@"; do echo "${area}_tests"; done
}

export QT_QPA_PLATFORM=offscreen

# Each run sets the options of its own sanitizers only: every runtime also reads the others'
# variables (a log_path in UBSAN_OPTIONS would send ThreadSanitizer's reports elsewhere).
clear_options() {
  unset ASAN_OPTIONS LSAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS
}

run_address() {
  local reports
  clear_options
  reports=$(fresh_reports build-asan)
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:log_path=$reports/asan"
  export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  configure build-asan address,undefined -DKLIPSO_FUZZ=ON || return 1
  # shellcheck disable=SC2046
  cmake --build build-asan -j "$jobs" --target $(targets_of "${asan_areas[@]}") || return 1
  local status=0
  skip=$asan_skip run_areas build-asan "${asan_areas[@]}" || status=$?
  check_reports "$reports" "ASan+UBSan (${asan_areas[*]})" || status=1
  return $status
}

run_thread() {
  local reports
  clear_options
  reports=$(fresh_reports build-tsan)
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$suppressions/tsan.supp:print_suppressions=0:log_path=$reports/tsan"
  configure build-tsan thread || return 1
  # shellcheck disable=SC2046
  cmake --build build-tsan -j "$jobs" --target $(targets_of "${tsan_areas[@]}") || return 1
  local status=0
  run_areas build-tsan "${tsan_areas[@]}" || status=$?
  check_reports "$reports" "TSan (${tsan_areas[*]})" || status=1
  return $status
}

run_fuzz() {
  local reports fuzz_targets
  clear_options
  reports=$(fresh_reports build-asan)
  export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:log_path=$reports/asan"
  export LSAN_OPTIONS="suppressions=$suppressions/lsan.supp:print_suppressions=0"
  export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"
  configure build-asan address,undefined -DKLIPSO_FUZZ=ON \
    -DKLIPSO_FUZZ_SECONDS="${KLIPSO_FUZZ_SECONDS:-5}" || return 1
  fuzz_targets=$(cd tests/fuzz && ls ./*_fuzz.cpp | sed 's|^\./||; s|\.cpp$||')
  # shellcheck disable=SC2086
  cmake --build build-asan -j "$jobs" --target $fuzz_targets || return 1
  local status=0
  run_areas build-asan fuzz || status=$?
  check_reports "$reports" "Fuzzing" || status=1
  return $status
}

# The runs are called with ||, under which set -e does not act: each step checks itself.
status=0
for kind in "${kinds[@]}"; do
  case "$kind" in
    address) run_address || status=1 ;;
    thread) run_thread || status=1 ;;
    fuzz) run_fuzz || status=1 ;;
    *)
      echo "Unknown kind '$kind': address, thread or fuzz." >&2
      exit 2
      ;;
  esac
done
exit $status
