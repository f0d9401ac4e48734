#!/usr/bin/env bash
# Keeps the libraries in their layers and the core, the desktop bus code and the command line free of
# the window toolkit.
# - Every library and program of the code has a place in the table below. A library links, and its
#   files include, only libraries below its own place; libraries that share a place use neither of
#   each other, and each program uses only its own front end.
# - A file includes only what its library links: a source file from what its library links, a header
#   from what its library passes on to its users (PUBLIC), since whoever includes the header needs
#   that library too.
# - Every C++ file of the code's folders is in exactly one library's (or program's) source list, so
#   that no file escapes its place.
# - No file of a library or program outside the window's may include a Qt Gui or Qt Widgets header,
#   and none of them may link Qt6::Gui or Qt6::Widgets, directly or through another library.
# Which file belongs to which library, and what each library links, are read from CMake itself; an
# include is judged by the file it resolves to, however it is spelt ("dir/...", <dir/...>,
# "../dir/..."), and a link by the target it names, however it is written.
# Exits non-zero and names every offence, with its file and line.
set -euo pipefail
# One order for file names and one meaning for [A-Za-z], whatever the caller's locale.
export LC_ALL=C
cd "$(dirname "$0")/.."
root=$(pwd -P)

# Each place, from the bottom up; names on one line share a place. Platform's three: the run-time
# services (thread, clock, where files go, the expected-failure type) and the code pages need nothing
# of ours, and the HTTP client reports its failures through the run-time's type, so it stands above
# both.
places=(
    "velmora_text"
    "velmora_runtime velmora_codepage"
    "velmora_net"
    "velmora_cookies"
    "velmora_site"
    "velmora_results"
    "velmora_journal"
    "velmora_team"
    "velmora_engine"
    "velmora_core"
    "velmora_desktop"
    "velmora_widgets velmora_cli"
)
# What the front ends link for the whole core: every library below it.
gathering=velmora_core
# The programs stand above the front ends, each on its own front end.
declare -A front_end_of=([ParserVelmora]=velmora_widgets [velmora-cli]=velmora_cli)
# What may use Qt Gui and Qt Widgets.
window=(velmora_widgets ParserVelmora)

failed=0
offence() {
    echo "check-layers: $*"
    failed=1
}

declare -A place=()
position=0
for names in "${places[@]}"; do
    position=$((position + 1))
    for name in $names; do
        place["$name"]=$position
    done
done
top_place=$position
for program in "${!front_end_of[@]}"; do
    place["$program"]=$((top_place + 1))
done

# What CMake makes of the project: every target with its folder, sources, links and include folders,
# written when the top folder has been read, so every target is complete by then.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/layers.cmake" <<'EOF'
function(check_layers_write)
    set(out "")
    set(folders "${CMAKE_SOURCE_DIR}")
    while(folders)
        list(POP_FRONT folders folder)
        get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
        list(APPEND folders ${subfolders})
        get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
        foreach(target IN LISTS targets)
            get_target_property(type ${target} TYPE)
            if(type STREQUAL "UTILITY")
                continue()
            endif()
            string(APPEND out "target\t${target}\t${type}\n")
            foreach(property SOURCES INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
                get_target_property(values ${target} ${property})
                foreach(value IN LISTS values)
                    if(value AND NOT value MATCHES "^\\$<")
                        cmake_path(ABSOLUTE_PATH value BASE_DIRECTORY "${folder}" NORMALIZE)
                        file(RELATIVE_PATH value "${CMAKE_SOURCE_DIR}" "${value}")
                        if(value STREQUAL "")
                            set(value ".")
                        endif()
                    endif()
                    string(APPEND out "${property}\t${target}\t${value}\n")
                endforeach()
            endforeach()
            foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
                get_target_property(values ${target} ${property})
                foreach(value IN LISTS values)
                    string(APPEND out "${property}\t${target}\t${value}\n")
                endforeach()
            endforeach()
        endforeach()
    endwhile()
    file(WRITE "${CMAKE_BINARY_DIR}/check-layers.tsv" "${out}")
endfunction()
cmake_language(DEFER CALL check_layers_write)
EOF
cmake -S . -B "$work/build" -G Ninja --graphviz="$work/deps.dot" -DCMAKE_PROJECT_INCLUDE="$work/layers.cmake" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; echo "check-layers: cannot configure the project"; exit 2; }

# Where each target is defined and where each of its links is written, for naming the line of an
# offence; a link CMake sees but no target_link_libraries line names is put at the target's first one.
while IFS= read -r -d '' listfile; do
    awk -v file="${listfile#./}" '
        {
            text = $0
            sub(/#.*/, "", text)
            if (!open) {
                lower = tolower(text)
                if (!match(lower, /^[ \t]*(target_link_libraries|add_library|add_executable)[ \t]*\(/)) next
                command = substr(lower, RSTART, RLENGTH)
                gsub(/[ \t(]/, "", command)
                text = substr(text, RSTART + RLENGTH)
                open = 1; depth = 1; target = ""; start = FNR
            }
            rest = ""
            for (i = 1; i <= length(text); i++) {
                c = substr(text, i, 1)
                if (c == "(") depth++
                if (c == ")" && --depth == 0) { open = 0; break }
                rest = rest c
            }
            n = split(rest, words, /[ \t]+/)
            for (i = 1; i <= n; i++) {
                if (words[i] == "") continue
                if (target == "") {
                    target = words[i]
                    print command "\t" target "\t" file ":" start "\t"
                } else if (command == "target_link_libraries") {
                    print "link\t" target "\t" file ":" FNR "\t" words[i]
                }
            }
        }' "$listfile"
done < <(find . \( -name .git -o -type d -exec test -e '{}/CMakeCache.txt' \; \) -prune -o \
    -type f \( -name CMakeLists.txt -o -name '*.cmake' \) -print0) >"$work/lines.tsv"

declare -A defined_at=() first_link_at=()
while IFS=$'\t' read -r command target at _; do
    case $command in
        add_library | add_executable) defined_at["$target"]=${defined_at[$target]:-$at} ;;
        target_link_libraries) first_link_at["$target"]=${first_link_at[$target]:-$at} ;;
    esac
done <"$work/lines.tsv"

# The line that writes target's link to other, or the best line there is.
link_line() {
    local target=$1 other=$2 command name at words
    while IFS=$'\t' read -r command name at words; do
        if [ "$command" = link ] && [ "$name" = "$target" ] &&
            [[ $words =~ (^|[^A-Za-z0-9_.+-])"$other"($|[^A-Za-z0-9_.+-]) ]]; then
            echo "$at"
            return
        fi
    done <"$work/lines.tsv"
    echo "${first_link_at[$target]:-${defined_at[$target]:-CMakeLists.txt:1}}"
}

# The project's targets, their files and their links among themselves.
declare -A kind=() library_of=() links=() gives=() uses_directly=()
targets=()
include_folders=()
declare -A seen_folder=()
while IFS=$'\t' read -r property target value; do
    case $property in
        target)
            kind["$target"]=$value
            targets+=("$target")
            ;;
        SOURCES)
            if [ -n "${library_of[$value]:-}" ] && [ "${library_of[$value]}" != "$target" ]; then
                offence "$value:1 is in the source lists of both ${library_of[$value]} and $target"
            fi
            library_of["$value"]=$target
            ;;
        INCLUDE_DIRECTORIES | INTERFACE_INCLUDE_DIRECTORIES)
            value=${value#\$<BUILD_INTERFACE:}
            value=${value%>}
            if [ "$value" = "$root" ]; then
                value=.
            elif [[ $value == "$root"/* ]]; then
                value=${value#"$root"/}
            fi
            if [ -n "$value" ] && [[ $value != ..* ]] && [[ $value != /* ]] && [ -z "${seen_folder[$value]:-}" ]; then
                seen_folder["$value"]=1
                include_folders+=("$value")
            fi
            ;;
        LINK_LIBRARIES | INTERFACE_LINK_LIBRARIES)
            link_only=0
            if [[ $value =~ ^\$\<LINK_ONLY:(.*)\>$ ]]; then
                value=${BASH_REMATCH[1]}
                link_only=1
            fi
            named=()
            if [[ $value == \$\<* ]]; then
                # A condition CMake settles later: every target of ours that it names counts.
                for other in "${!place[@]}"; do
                    [[ $value =~ (^|[^A-Za-z0-9_.+-])"$other"($|[^A-Za-z0-9_.+-]) ]] && named+=("$other")
                done
            else
                named=("$value")
            fi
            for other in "${named[@]}"; do
                links["$target"]+=" $other"
                if [ "$property" = LINK_LIBRARIES ]; then
                    uses_directly["$target"]+=" $other"
                elif [ "$link_only" -eq 0 ]; then
                    gives["$target"]+=" $other"
                    [ "${kind[$target]}" = INTERFACE_LIBRARY ] && uses_directly["$target"]+=" $other"
                fi
            done
            ;;
    esac
done <"$work/build/check-layers.tsv"
[ "${#include_folders[@]}" -gt 0 ] || include_folders=(.)

# The table and CMake name the same targets.
for target in "${targets[@]}"; do
    if [ -z "${place[$target]:-}" ]; then
        offence "${defined_at[$target]:-CMakeLists.txt:1} defines $target, which has no place in scripts/check-layers.sh"
    elif [ -n "${front_end_of[$target]:-}" ] && [ "${kind[$target]}" != EXECUTABLE ]; then
        offence "${defined_at[$target]:-CMakeLists.txt:1} defines $target, which scripts/check-layers.sh takes for a program"
    fi
done
for name in $(printf '%s\n' "${!place[@]}" | sort); do
    if [ -z "${kind[$name]:-}" ]; then
        offence "scripts/check-layers.sh:$(grep -nwF -m 1 -- "$name" scripts/check-layers.sh | cut -d: -f1) places $name, which CMake does not define"
    fi
done

# The gathering leaves out no library below it, so that whoever links it gets the whole core.
if [ -n "${kind[$gathering]:-}" ]; then
    for name in $(printf '%s\n' "${!place[@]}" | sort); do
        if [ "${place[$name]}" -lt "${place[$gathering]}" ] && [[ "${uses_directly[$gathering]:-} " != *" $name "* ]]; then
            offence "${first_link_at[$gathering]:-${defined_at[$gathering]:-CMakeLists.txt:1}} $gathering leaves out" \
                "$name, which stands below it"
        fi
    done
fi

# Why user may not use used, in REPLY ("" when it may).
refusal() {
    local user=$1 used=$2
    REPLY=
    if [ -z "${place[$used]:-}" ] || [ -z "${place[$user]:-}" ]; then
        return
    elif [ -n "${front_end_of[$user]:-}" ] && [ "${place[$used]}" -eq "$top_place" ] &&
        [ "$used" != "${front_end_of[$user]}" ]; then
        REPLY="the other front end's library"
    elif [ "${place[$used]}" -gt "${place[$user]}" ]; then
        REPLY="which stands above it"
    elif [ "${place[$used]}" -eq "${place[$user]}" ] && [ "$used" != "$user" ]; then
        REPLY="which shares its place"
    fi
}

# Every target of ours reachable from the given ones through what each passes on to its users, in
# REPLY, each name between spaces.
passed_on() {
    local -A reached=()
    local pending=("$@") name
    while [ "${#pending[@]}" -gt 0 ]; do
        name=${pending[0]}
        pending=("${pending[@]:1}")
        [ -n "${place[$name]:-}" ] && [ -z "${reached[$name]:-}" ] || continue
        reached["$name"]=1
        # shellcheck disable=SC2206
        pending+=(${gives[$name]:-})
    done
    REPLY=" ${!reached[*]} "
}

# Links point down.
for target in "${targets[@]}"; do
    declare -A judged=()
    for other in ${links[$target]:-}; do
        [ -z "${judged[$other]:-}" ] || continue
        judged["$other"]=1
        refusal "$target" "$other"
        [ -z "$REPLY" ] || offence "$(link_line "$target" "$other") $target links $other, $REPLY"
    done
    unset judged
done

# The path in REPLY inside the tree, without "." and "..", or "" if it leads out of the tree.
normal_path() {
    local path=$1 part IFS=/
    local -a parts out=()
    REPLY=
    if [[ $path == /* ]]; then
        if [[ $path == "$root"/* ]]; then
            path=${path#"$root"/}
        elif [[ $path == "$PWD"/* ]]; then
            path=${path#"$PWD"/}
        else
            return
        fi
    fi
    read -ra parts <<<"$path"
    for part in "${parts[@]}"; do
        case $part in
            '' | .) ;;
            ..)
                [ "${#out[@]}" -gt 0 ] || return
                unset 'out[-1]'
                ;;
            *) out+=("$part") ;;
        esac
    done
    REPLY="${out[*]}"
}

# The file of the tree an include names, in REPLY, as the compiler finds it: a quoted name first
# beside the including file, then in the include folders; "" if it is none of the tree's files.
included_file() {
    local file=$1 name=$2 quoted=$3 folder candidate
    local candidates=()
    if [[ $name == /* ]]; then
        candidates=("$name")
    else
        folder=.
        [[ $file == */* ]] && folder=${file%/*}
        [ "$quoted" -eq 1 ] && candidates+=("$folder/$name")
        for folder in "${include_folders[@]}"; do
            candidates+=("$folder/$name")
        done
    fi
    for candidate in "${candidates[@]}"; do
        normal_path "$candidate"
        [ -n "$REPLY" ] && [ -f "$REPLY" ] && return
    done
    REPLY=
}

# Every C++ file of the code's folders (each library's folder and below, the top folder's own files),
# and every file of a source list.
cpp_names=(-name '*.h' -o -name '*.hh' -o -name '*.hpp' -o -name '*.hxx' -o -name '*.inc' -o -name '*.ipp'
    -o -name '*.tpp' -o -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx')
declare -A code_folder=()
for file in "${!library_of[@]}"; do
    [[ $file == \$\<* ]] && continue
    if [[ $file == */* ]]; then
        code_folder["${file%%/*}"]=1
    else
        code_folder[.]=1
    fi
done
declare -A listed=()
files=()
while IFS= read -r -d '' file; do
    file=${file#./}
    [ -z "${listed[$file]:-}" ] && [ -f "$file" ] || continue
    listed["$file"]=1
    files+=("$file")
done < <(
    {
        for file in "${!library_of[@]}"; do
            [[ $file == \$\<* ]] || printf '%s\0' "$file"
        done
        for folder in "${!code_folder[@]}"; do
            if [ "$folder" = . ]; then
                find . -maxdepth 1 -type f \( "${cpp_names[@]}" \) -print0
            else
                find "$folder" -type f \( "${cpp_names[@]}" \) -print0
            fi
        done
    } | sed -z 's|^\./||' | sort -z
)
for file in "${files[@]}"; do
    [ -n "${library_of[$file]:-}" ] || offence "$file:1 is in no library's source list, so it has no place in the layers"
done

# Every include of those files: file, line and what follows "#include", one to a line.
includes=
if [ "${#files[@]}" -gt 0 ]; then
    includes=$(
        grep -nHE '^[[:space:]]*#[[:space:]]*include([^_[:alnum:]]|$)' -- "${files[@]}" |
            sed -E 's/^([^:]*):([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*/\1\t\2\t/' || true
    )
fi

# Includes point down, and at what the including file's library links.
declare -A users_of=() users_of_header=()
while IFS=$'\t' read -r file line spelt; do
    user=${library_of[$file]:-}
    [ -n "$user" ] || continue
    case $spelt in
        \"*\"*) quoted=1 name=${spelt#\"} name=${name%%\"*} shown="\"$name\"" ;;
        \<*\>*) quoted=0 name=${spelt#<} name=${name%%>*} shown="<$name>" ;;
        *)
            offence "$file:$line includes $spelt, a name this check cannot follow"
            continue
            ;;
    esac
    included_file "$file" "$name" "$quoted"
    [ -n "$REPLY" ] || continue
    used=${library_of[$REPLY]:-}
    if [ -z "$used" ]; then
        offence "$file:$line includes $shown, which is in no library's source list"
        continue
    fi
    [ "$used" != "$user" ] || continue
    refusal "$user" "$used"
    if [ -n "$REPLY" ]; then
        offence "$file:$line includes $shown of $used: $user may not use $used, $REPLY"
        continue
    fi
    case $file in
        *.h | *.hh | *.hpp | *.hxx | *.inc | *.ipp | *.tpp) header=1 ;;
        *) header=0 ;;
    esac
    if [ "$header" -eq 1 ] && [ "${kind[$user]}" != EXECUTABLE ]; then
        if [ -z "${users_of_header[$user]:-}" ]; then
            # shellcheck disable=SC2086
            passed_on ${gives[$user]:-}
            users_of_header["$user"]=$REPLY
        fi
        [[ ${users_of_header[$user]} == *" $used "* ]] ||
            offence "$file:$line includes $shown of $used in a header of $user, which does not pass $used on" \
                "to its users (no PUBLIC link)"
    else
        if [ -z "${users_of[$user]:-}" ]; then
            # shellcheck disable=SC2086
            passed_on ${uses_directly[$user]:-}
            users_of["$user"]=$REPLY
        fi
        [[ ${users_of[$user]} == *" $used "* ]] || offence "$file:$line includes $shown of $used, which $user does not link"
    fi
done <<<"$includes"

# Every header name that Qt Gui and Qt Widgets install (QWidget, qpainter.h, QtGui/QColor, ...).
qt_include=$(pkg-config --variable=includedir Qt6Core 2>/dev/null || echo /usr/include/x86_64-linux-gnu/qt6)
[ -d "$qt_include/QtGui" ] || qt_include=/usr/include/x86_64-linux-gnu/qt6
declare -A forbidden=()
for module in QtGui QtWidgets; do
    [ -d "$qt_include/$module" ] || { echo "check-layers: no $qt_include/$module to read header names from"; exit 2; }
    forbidden["$module"]=1
    for header in "$qt_include/$module"/*; do
        forbidden["${header##*/}"]=1
    done
done
declare -A in_window=()
for target in "${window[@]}"; do
    in_window["$target"]=1
done

while IFS=$'\t' read -r file line spelt; do
    user=${library_of[$file]:-}
    [ -n "$user" ] && [ -z "${in_window[$user]:-}" ] || continue
    [[ $spelt == [\<\"]* ]] || continue
    name=${spelt:1}
    name=${name%%[>\"]*}
    module=${name%%/*}
    base=${name##*/}
    if [ "$module" = QtGui ] || [ "$module" = QtWidgets ] ||
        { [ "$name" = "$base" ] && [ -n "${forbidden[$base]:-}" ]; }; then
        offence "$file:$line includes <$name>, a window toolkit header, outside the window"
    fi
done <<<"$includes"

# The libraries outside the window and everything they link, as CMake resolves it; a program's graph
# stops at its private links, so its link line, which holds every library it ends up with, is read
# instead.
checked=0
for target in "${targets[@]}"; do
    [ -z "${in_window[$target]:-}" ] || continue
    checked=$((checked + 1))
    at=${defined_at[$target]:-CMakeLists.txt:1}
    if [ "${kind[$target]}" = EXECUTABLE ]; then
        link=$(ninja -C "$work/build" -t commands "$target" 2>/dev/null | tail -n 1)
        [ -n "$link" ] || { offence "$at no link command for $target"; continue; }
        if grep -qE 'libQt6(Gui|Widgets)[.]' <<<"$link"; then
            offence "$at $target links $(grep -oE 'libQt6(Gui|Widgets)' <<<"$link" | sort -u | paste -sd ' ')"
        fi
    else
        dot="$work/deps.dot.$target"
        [ -f "$dot" ] || { offence "$at CMake drew no graph for $target"; continue; }
        if grep -qE '"Qt6::(Gui|Widgets)"' "$dot"; then
            offence "$at $target links $(grep -oE 'Qt6::(Gui|Widgets)' "$dot" | sort -u | paste -sd ' ')"
        fi
    fi
done

if [ "$failed" -ne 0 ]; then
    echo "check-layers: FAILED"
    exit 1
fi
echo "check-layers: the ${#targets[@]} libraries and programs keep their places, for includes and links;" \
    "the $checked outside the window are free of Qt Gui and Qt Widgets"
