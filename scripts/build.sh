#!/usr/bin/env bash
# Configures and builds into build/ (or $SKM_BUILD_DIR). Extra arguments go to cmake's
# configure step (e.g. -DSKM_ASAN=ON). The packages are installed by
# scripts/install-deps.sh, which run.sh and test.sh call first; a build alone does not
# ask apt again.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${SKM_BUILD_DIR:-build}
# Compiled objects are cached between builds and clones (the three CI builds of the same
# sources, a clone in another folder): paths are taken relative to the checkout.
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=${SKM_BUILD_TYPE:-RelWithDebInfo} "${LAUNCHER[@]}" "$@" >/dev/null
cmake --build "$BUILD_DIR" -j"$(nproc)"
