# SPDX-License-Identifier: Apache-2.0
# shellcheck shell=bash
# Sourced by scripts/demo and its parts: the one place that decides whether
# an output folder may be used. The demo clears a folder before it writes,
# so it must only ever clear one it made itself: a folder it makes gets a
# marker file, and a folder that exists is used only when it is empty or
# carries that marker. Anything else is refused with nothing removed.
#
#   demo_output_prepare FOLDER   (FOLDER absolute, as realpath -m gives it)

readonly demo_output_marker=.printer-driver-helpers-demo

# Says why FOLDER must not be used, or nothing when it may.
demo_output_refusal() {
    local folder=$1 repo
    repo=$(cd "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd -P)
    case $folder in
    '' | /) echo "it is the root folder" && return ;;
    /*) ;;
    *) echo "it is not an absolute path" && return ;;
    esac
    # Clearing a folder that holds the repository or a home folder would
    # take them with it, marker or not.
    local kept
    for kept in "$repo" "${HOME:-}"; do
        [ -n "$kept" ] || continue
        case $kept/ in
        "$folder"/*) echo "it is or holds $kept" && return ;;
        esac
    done
    if [ -L "$folder" ] || { [ -e "$folder" ] && [ ! -d "$folder" ]; }; then
        echo "it is not a folder" && return
    fi
    if [ -d "$folder" ] && ! demo_output_is_marked "$folder" &&
        [ -n "$(ls -A -- "$folder")" ]; then
        echo "it is not empty and was not made by the demo (no $demo_output_marker in it)"
    fi
}

demo_output_is_marked() {
    [ -f "$1/$demo_output_marker" ] && [ ! -L "$1/$demo_output_marker" ]
}

# Makes FOLDER, or empties one the demo made before, and marks it. Returns
# 1 with a message on standard error when FOLDER is refused.
demo_output_prepare() {
    local folder=$1 refusal
    refusal=$(demo_output_refusal "$folder")
    if [ -n "$refusal" ]; then
        echo "demo: refusing to use $folder: $refusal; name a new or empty folder" >&2
        return 1
    fi
    if demo_output_is_marked "$folder"; then
        find "$folder" -mindepth 1 -maxdepth 1 -exec rm -rf -- {} +
    fi
    mkdir -p -- "$folder"
    printf 'Made by scripts/demo, which empties this folder on its next run into it.\n' \
        >"$folder/$demo_output_marker"
}
