#!/usr/bin/env bash
# Installs, builds and starts the program. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./build/src/app/sketchmark-movies "$@"
