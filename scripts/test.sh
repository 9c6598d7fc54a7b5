#!/usr/bin/env bash
# Installs, builds and runs every test (CTest; widget tests on Qt's offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh "$@"
BUILD_DIR=${SKM_BUILD_DIR:-build}
cd "$BUILD_DIR"
# SKM_CTEST_ARGS: more ctest options (CI's sanitizer runs give a failed test one more try).
# shellcheck disable=SC2086
ctest --output-on-failure -j"$(nproc)" --timeout 300 ${SKM_CTEST_ARGS:-}
