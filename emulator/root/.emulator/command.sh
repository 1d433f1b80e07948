# Shared part of the set-* commands, which change the emulated device's state; each one sources it first.
# Not device tools: they record no call. A value is written as the kernel shows an attribute: one line, with
# its line feed, replaced in one step so that a reader never finds the file half written. A command runs its
# steps twice (see run): first checking every argument and writing nothing, so a refused call changes nothing.
PATH=/usr/bin:/bin
CMD=${0##*/}
EMU=$(cd "${0%/*}" && pwd -P)
ROOT=${EMU%/*}
_nl='
'

# help: the comment at the command's top, its usage.
help() {
    sed -n '2,/^\. /{/^\. /d;s/^# \{0,1\}//;p}' "$0"
    exit 0
}

usage_error() {
    echo "$CMD: $*" >&2
    echo "Try '$CMD --help'." >&2
    exit 2
}

_dry=

# run FUNCTION ARGS...: the command's steps, once to check them, once to do them.
run() {
    _dry=1
    "$@"
    _dry=
    "$@"
}

# put FILE VALUE: the root's FILE (a path inside the root) holds VALUE (a line, its line feed optional).
put() {
    _v=${2%"$_nl"}
    case "$_v" in
        *"$_nl"*) usage_error "$_v: a value is one line" ;;
    esac
    [ -z "$_dry" ] || return 0
    printf '%s\n' "$_v" > "$ROOT/$1.$$"
    mv -f "$ROOT/$1.$$" "$ROOT/$1"
}

# value OPTION ARGC: fails unless OPTION has its value (ARGC is what is left of the arguments, the option's own
# included).
value() {
    [ "$2" -ge 2 ] || usage_error "$1: needs a value"
}

# flag FILE / unflag FILE: the root's FILE exists, empty / is gone.
flag() {
    [ -n "$_dry" ] || : > "$ROOT/$1"
}
unflag() {
    [ -n "$_dry" ] || rm -rf "$ROOT/$1"
}
