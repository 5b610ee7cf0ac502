# shellcheck shell=bash
# Sourced by the scripts whose help is the comment at their top.
#
#   header_help SCRIPT
#
# Prints the comment that opens SCRIPT, from its second line up to the line
# `set -euo pipefail`, without the comment marks.
header_help() {
    sed -n '2,/^set -euo pipefail$/p' "$1" | sed -e '$d' -e 's/^# \{0,1\}//'
}

# Stops, with the help on standard error, when the script named CALLER was
# given any argument but --help; prints the help and ends the script on
# --help or -h.
#
#   no_arguments CALLER SCRIPT "$@"
no_arguments() {
    local caller=$1 script=$2
    shift 2
    case ${1:-} in
    '') return 0 ;;
    -h | --help)
        header_help "$script"
        exit 0
        ;;
    esac
    echo "$caller: unknown argument '$1' (it takes none; --help shows what it does)" >&2
    exit 2
}
