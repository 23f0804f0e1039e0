#!/usr/bin/env bash
# Configures and builds the project into build/ (or the folder given as first argument): all of
# it, or only the targets named in KLIPSO_BUILD_TARGETS (separated by blanks).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
shift || true
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKLIPSO_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
targets=()
for target in ${KLIPSO_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
