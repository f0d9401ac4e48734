#!/usr/bin/env bash
# Installs what is missing, builds and starts the window from build/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
cd build
exec ./ParserVelmora "$@"
