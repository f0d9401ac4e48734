#!/usr/bin/env bash
# Keeps the layers in order and the core, the desktop bus code and the command line free of the
# window toolkit.
# - Includes between the code's folders only point down: text, platform, cookies, site, results,
#   journal, team (the shared PostgreSQL store), scraper, desktop (what the front ends tell the
#   desktop over D-Bus), then the front ends app and cli, neither of which includes the other.
# - No file in the core's folders, desktop/ or cli/ may include a Qt Gui or Qt Widgets header, and no
#   library defined there, nor the velmora-cli program, may link Qt6::Gui or Qt6::Widgets, directly or
#   through another library.
# Exits non-zero and names every offence, with its file and line.
set -euo pipefail
cd "$(dirname "$0")/.."

core_dirs=(text platform cookies site results journal team scraper)
# The command line runs where no display exists, so it is held to the core's rule, and so is what it
# tells the desktop over D-Bus (desktop/), which it shares with the window.
checked_dirs=("${core_dirs[@]}" desktop cli)
checked_programs=(velmora-cli)
failed=0

# Each folder's place in the order; a file may include from its own folder and from those below it.
# The front ends share the top place but not each other's files.
declare -A rank=()
position=0
for dir in "${core_dirs[@]}" desktop; do
    rank["$dir"]=$((position += 1))
done
front_ends=(app cli)
for dir in "${front_ends[@]}"; do
    rank["$dir"]=$((position + 1))
done
layered_dirs=()
for dir in "${!rank[@]}"; do
    [ -d "$dir" ] && layered_dirs+=("$dir")
done
while IFS= read -r -d '' file; do
    own=${file%%/*}
    while IFS=: read -r line include; do
        name=${include#*\"}
        name=${name%%\"*}
        target=${name%%/*}
        [ "$target" != "$name" ] && [ -n "${rank[$target]:-}" ] || continue
        if [ "${rank[$target]}" -gt "${rank[$own]}" ] ||
            { [ "${rank[$target]}" -eq "${rank[$own]}" ] && [ "$target" != "$own" ]; }; then
            echo "check-layers: $file:$line includes \"$name\": $own/ may not include from $target/"
            failed=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed -E 's/^([0-9]+):.*include[[:space:]]*/\1:/')
done < <(find "${layered_dirs[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0)

# Every header name that Qt Gui and Qt Widgets install (QWidget, qpainter.h, QtGui/QColor, ...).
qt_include=$(pkg-config --variable=includedir Qt6Core 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
[ -d "$qt_include/QtGui" ] || qt_include=/usr/include/x86_64-linux-gnu/qt6
declare -A forbidden=()
for module in QtGui QtWidgets; do
    [ -d "$qt_include/$module" ] || { echo "check-layers: no $qt_include/$module to read header names from"; exit 2; }
    forbidden["$module"]=1
    for header in "$qt_include/$module"/*; do
        forbidden["$(basename "$header")"]=1
    done
done

while IFS= read -r -d '' file; do
    while IFS=: read -r line include; do
        name=${include#*[<\"]}
        name=${name%%[>\"]*}
        module=${name%%/*}
        base=${name##*/}
        if [ "$module" = QtGui ] || [ "$module" = QtWidgets ] ||
            { [ "$name" = "$base" ] && [ -n "${forbidden[$base]:-}" ]; }; then
            echo "check-layers: $file:$line includes <$name>, a window toolkit header, outside the window"
            failed=1
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" | sed -E 's/^([0-9]+):.*include[[:space:]]*/\1:/')
done < <(find "${checked_dirs[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.cpp' \) -print0)

# The core's and the command line's libraries and everything they link, as CMake resolves it.
targets=$(grep -hoE 'add_library\([A-Za-z0-9_]+' "${checked_dirs[@]/%//CMakeLists.txt}" | sed 's/add_library(//')
graph=$(mktemp -d)
trap 'rm -rf "$graph"' EXIT
cmake -S . -B "$graph/build" -G Ninja --graphviz="$graph/deps.dot" >"$graph/configure.log" 2>&1 ||
    { cat "$graph/configure.log"; echo "check-layers: cannot configure the project"; exit 2; }
for target in $targets; do
    dot="$graph/deps.dot.$target"
    [ -f "$dot" ] || { echo "check-layers: CMake drew no graph for $target"; failed=1; continue; }
    if grep -qE '"Qt6::(Gui|Widgets)"' "$dot"; then
        echo "check-layers: $target links $(grep -oE 'Qt6::(Gui|Widgets)' "$dot" | sort -u | tr '\n' ' ')"
        failed=1
    fi
done
# A program's graph stops at its private links, so its link line, which holds every library it
# ends up with, is read instead.
for program in "${checked_programs[@]}"; do
    link=$(ninja -C "$graph/build" -t commands "$program" 2>/dev/null | tail -n 1)
    [ -n "$link" ] || { echo "check-layers: no link command for $program"; failed=1; continue; }
    if grep -qE 'libQt6(Gui|Widgets)[.]' <<<"$link"; then
        echo "check-layers: $program links $(grep -oE 'libQt6(Gui|Widgets)' <<<"$link" | sort -u | tr '\n' ' ')"
        failed=1
    fi
done

if [ "$failed" -ne 0 ]; then
    echo "check-layers: FAILED"
    exit 1
fi
echo "check-layers: includes follow the layers; the core, desktop/ and the command line ($(echo $targets ${checked_programs[*]} | wc -w) targets) are free of Qt Gui and Qt Widgets"
