# Shared part of the fake system tools of the emulated device; every tool sources it first.
#
# It finds the root (NOTEVA_DEVICE_ROOT, else the nearest parent folder of the tool holding .emulator/), appends
# the call to .emulator/calls.log with argv[0] as the tool's device path, and gives the tools their helpers.
# A tool acts only inside the root: every device path it is handed goes through `devpath`.

# Host utilities only: a root's own bin/ on PATH would make the fakes call each other.
PATH=/usr/bin:/bin:/usr/sbin:/sbin
export PATH

NAME=${0##*/}
_tool_dir=$(cd "${0%/*}" && pwd -P)
if [ -n "${NOTEVA_DEVICE_ROOT:-}" ]; then
    ROOT=$(cd "$NOTEVA_DEVICE_ROOT" 2>/dev/null && pwd -P) || {
        echo "$NAME: device root $NOTEVA_DEVICE_ROOT not found" >&2
        exit 127
    }
else
    ROOT=$_tool_dir
    while [ -n "$ROOT" ] && [ ! -d "$ROOT/.emulator" ]; do
        ROOT=${ROOT%/*}
    done
    if [ -z "$ROOT" ]; then
        echo "$NAME: no device root above $_tool_dir" >&2
        exit 127
    fi
fi
EMU=$ROOT/.emulator
TOOL=${_tool_dir#"$ROOT"}/$NAME

_line=$TOOL
for _a in "$@"; do
    _line="$_line	$_a"
done
# One write per line, so concurrent tools do not interleave.
printf '%s\n' "$_line" >> "$EMU/calls.log"

# A test makes a tool fail by writing an exit status to .emulator/tool-exit/NAME.
if [ -f "$EMU/tool-exit/$NAME" ]; then
    exit "$(cat "$EMU/tool-exit/$NAME")"
fi

# devpath PATH: the host path inside the root for a device path. Relative paths count from "/", the working
# directory of the device's services. A path that climbs out of the root is refused (status 1).
devpath() {
    case "$1" in
        /*) _p=$1 ;;
        *) _p=/$1 ;;
    esac
    case "$_p/" in
        */../*)
            echo "$NAME: $1: path leaves the device root" >&2
            return 1
            ;;
    esac
    printf '%s\n' "$ROOT$_p"
}

# state_get FILE KEY: the value of KEY in a state file of KEY=VALUE lines under .emulator/.
state_get() {
    sed -n "s/^$2=//p" "$1" 2>/dev/null | tail -n 1
}

# wifi_load: the Wi-Fi state (.emulator/wifi) in variables w_KEY (w_up, w_essid, ...), read without starting a
# process: the link is looked at often, and a busy machine makes every process slow.
wifi_load() {
    while IFS= read -r _line; do
        _key=${_line%%=*}
        case "$_key" in
            ''|*[!a-z0-9_]*) continue ;;
        esac
        eval "w_$_key=\${_line#*=}"
    done < "$EMU/wifi"
}

# wifi_set KEY=VALUE...: changes the Wi-Fi state and what proc/net/wireless shows of it.
wifi_set() {
    "$EMU/set-wifi" "$@"
}

# daemon_run [TICK [ONEXIT]]: keeps a long-running tool in the foreground until it is terminated, its parent
# goes away or the root is removed, calling the function TICK about once a second and ONEXIT at the end.
# .emulator/run/NAME.PID marks the process for the fake killall.
daemon_run() {
    _tick=${1:-}
    _onexit=${2:-}
    _runfile=$EMU/run/$NAME.$$
    _parent=$PPID
    _sleeper=
    mkdir -p "$EMU/run"
    : > "$_runfile"
    trap '_daemon_end 143' TERM INT HUP
    while [ -d "$EMU" ] && kill -0 "$_parent" 2>/dev/null; do
        [ -n "$_tick" ] && "$_tick"
        # Detached from the tool's pipes, so a killed tool leaves no reader or writer behind.
        sleep 1 </dev/null >/dev/null 2>&1 &
        _sleeper=$!
        wait "$_sleeper"
        _sleeper=
    done
    _daemon_end 0
}
_daemon_end() {
    [ -n "$_sleeper" ] && kill "$_sleeper" 2>/dev/null
    rm -f "$_runfile"
    [ -n "$_onexit" ] && [ -d "$EMU" ] && "$_onexit"
    exit "$1"
}

# hold_if_asked: with .emulator/hold/NAME a long-running tool stays where it calls this, midway through its
# work, until it is terminated, its parent goes away or the root is removed (then it ends with status 1).
hold_if_asked() {
    [ -f "$EMU/hold/$NAME" ] || return 0
    _parent=$PPID
    while [ -d "$EMU" ] && kill -0 "$_parent" 2>/dev/null; do
        # Detached from the tool's pipes, and short, so a terminated tool leaves nothing behind for long.
        sleep 0.1 </dev/null >/dev/null 2>&1 &
        wait $!
    done
    exit 1
}
