#!/usr/bin/env bash
# Uploads a large capture (50 MiB unless --megabytes says otherwise) to the sandbox service on
# loopback through the program's UploadPhoto, posts the same body with the curl command-line
# tool, and prints both times, their ratio and the upload's peak memory above the program's
# idle size. Run by hand:
#   benchmarks/upload_benchmark.sh [--megabytes N] [--runs N]
# BUILD_DIR selects the build folder (default build-bench, configured as an optimised build).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build-bench}"
command -v curl >/dev/null || { echo "the curl command-line tool is needed" >&2; exit 1; }
if [ ! -f "$build_dir/build.ninja" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKLIPSO_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build_dir" -j2 upload_benchmark >/dev/null
QT_QPA_PLATFORM=offscreen "$build_dir/benchmarks/upload_benchmark" "$@" 2> >(grep -v XDG_RUNTIME_DIR >&2)
