#!/usr/bin/env bash
# The layer check catches an upward include however it is spelt and an upward link, each by its file
# and line, on a scratch copy of the tree: velmora_site, low in the layers, is made to include the
# engine's header by <dir/...> and by "../dir/..." and to link the engine. The check must then name
# exactly those three offences, so the rest of the copy, which is the tree as it is, passes it.
# Usage: CheckLayersTest.sh <source tree>
set -euo pipefail
source=$(cd "$1" && pwd -P)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The sources only: build trees (marked by their CMakeCache.txt) and the history stay behind.
tar -C "$source" -c --exclude=./.git --exclude-tag-all=CMakeCache.txt . | tar -C "$scratch" -x
cd "$scratch"

# After each file's first line, its own header's include, so the line numbers are known.
sed -i '1a #include <scraper/Scraper.h>' site/CardExtraction.cpp
sed -i '1a #include "../scraper/Scraper.h"' site/LinkHarvest.cpp
link_line=$(grep -n -m 1 'target_link_libraries(velmora_site' site/CMakeLists.txt | cut -d: -f1)
[ -n "$link_line" ] || { echo "no target_link_libraries(velmora_site in site/CMakeLists.txt"; exit 1; }
sed -i "${link_line}s/target_link_libraries(velmora_site/& PRIVATE velmora_engine/" site/CMakeLists.txt

expected="check-layers: site/CMakeLists.txt:$link_line velmora_site links velmora_engine, which stands above it
check-layers: site/CardExtraction.cpp:2 includes <scraper/Scraper.h> of velmora_engine: velmora_site may not use velmora_engine, which stands above it
check-layers: site/LinkHarvest.cpp:2 includes \"../scraper/Scraper.h\" of velmora_engine: velmora_site may not use velmora_engine, which stands above it
check-layers: FAILED"

status=0
output=$(scripts/check-layers.sh 2>&1) || status=$?
if [ "$status" -ne 1 ] || [ "$output" != "$expected" ]; then
    echo "check-layers.sh exited with $status and said:"
    echo "$output"
    echo "expected it to exit with 1 and say:"
    echo "$expected"
    exit 1
fi
echo "check-layers.sh named the three offences and failed"
