#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors, and runs every test; then
# runs the tests again under the sanitizers and fuzzes briefly (scripts/sanitize.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
export QT_QPA_PLATFORM=offscreen
(cd build && ctest --output-on-failure -j "$(nproc)" --timeout 300)
scripts/sanitize.sh
