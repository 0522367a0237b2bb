# shellcheck shell=bash
# Sourced by the Windows checks that run the program under Wine. A session is a virtual X display, a
# fresh Wine prefix that says Windows 10 (Node.js refuses the prefix's default, Windows 7) with one
# persistent Wine server, and the chain a Windows user has: node.exe and npm.cmd of a real Windows
# Node.js first on PATH, and the stand-in installed globally by that npm into %APPDATA%\npm, so that
# the program runs npm's own zv.cmd. Wine takes the host's fonts as they are.
# Usage: zv_wine_session SANDBOX NODE_FOLDER REPOSITORY; zv_wine_end on exit.
# It sets DISPLAY, HOME (SANDBOX/home), WINEPREFIX (SANDBOX/wineprefix), WINEPATH, ZV_WINE_PROFILE (the Unix path of the
# Windows user's profile) and ZV_WINE_NPM_GLOBAL (the Windows path of %APPDATA%\npm).

zv_wine_say() { echo "wine-session: $*" >&2; }

ZV_WINE_XVFB_PID=

zv_wine_end() {
    # Only the session's own server: the default prefix may belong to someone else.
    if [ -n "${ZV_WINE_SANDBOX:-}" ] && [ "${WINEPREFIX:-}" = "$ZV_WINE_SANDBOX/wineprefix" ]; then
        wineserver -k >/dev/null 2>&1 || true
    fi
    if [ -n "$ZV_WINE_XVFB_PID" ]; then kill "$ZV_WINE_XVFB_PID" 2>/dev/null || true; fi
}

# One server for every wine call, and the prefix's own services (explorer, services, winedevice) started
# by a first call of its own: neither may hold a stream of the script, or whoever reads that stream
# (a command substitution, ctest reading a test program's list of tests) waits for them to end.
zv_wine_start_server() {
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1
}

# zv_wine_restart: ends every program of the session's prefix and starts its server again.
zv_wine_restart() {
    wineserver -k >/dev/null 2>&1 || true
    zv_wine_start_server
}

# zv_wine_windows_path UNIX_PATH: the path as the Windows programs see it.
zv_wine_windows_path() { winepath -w "$1" 2>/dev/null; }

# zv_wine_cmd OUTPUT COMMAND...: runs a command line in cmd.exe with its output in the file OUTPUT.
# Node.js under Wine cannot write into a pipe of the host (it fails with EBADF), only into files and
# Wine's own pipes.
zv_wine_cmd() {
    local output=$1
    shift
    wine cmd /d /c "$@" </dev/null >"$output" 2>&1
}

zv_wine_session() {
    ZV_WINE_SANDBOX=$1
    local node=$2 repo=$3

    # A display of its own: Xvfb picks a free number and writes it to the file.
    Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$ZV_WINE_SANDBOX/display" \
        2>"$ZV_WINE_SANDBOX/xvfb.log" &
    ZV_WINE_XVFB_PID=$!
    for _ in $(seq 50); do
        [ -s "$ZV_WINE_SANDBOX/display" ] && break
        sleep 0.1
    done
    if [ ! -s "$ZV_WINE_SANDBOX/display" ]; then
        zv_wine_say "Xvfb did not start"
        cat "$ZV_WINE_SANDBOX/xvfb.log" >&2
        return 1
    fi
    DISPLAY=:$(cat "$ZV_WINE_SANDBOX/display")
    export DISPLAY

    # Wine links the Windows user's Desktop, Documents and the like to the home folder: the session's
    # own, so that nothing reaches the real one.
    export HOME=$ZV_WINE_SANDBOX/home
    mkdir -p "$HOME"
    export WINEPREFIX=$ZV_WINE_SANDBOX/wineprefix
    export WINEARCH=win64
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree=;mshtml="
    mkdir -p "$WINEPREFIX"
    zv_wine_start_server
    wine winecfg -v win10 </dev/null >/dev/null 2>&1
    # A program that crashes ends at once, as a test must, rather than waiting in Wine's debugger.
    wine reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f \
        </dev/null >/dev/null 2>&1 || true
    # Windows has Segoe UI, the window's font; Wine has not, and for the system font it falls back to
    # a mathematical font whose line height puts the entries' text outside their frames. Wine's
    # font replacement gives the name a plain sans-serif font of the host's; the host's fonts stay
    # as they are, the colour emoji font included.
    wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'Segoe UI' /d 'DejaVu Sans' /f \
        </dev/null >/dev/null 2>&1

    # As after Node's installer: its folder on PATH (Wine puts WINEPATH in front of the Windows PATH).
    # %APPDATA%\npm is not: the program's start-up check adds it.
    WINEPATH=$(zv_wine_windows_path "$node")
    export WINEPATH
    local appdata
    appdata=$(wine cmd /d /c echo %APPDATA% </dev/null 2>/dev/null | tr -d '\r')
    ZV_WINE_NPM_GLOBAL="$appdata\\npm"
    ZV_WINE_PROFILE=$(winepath -u "$(wine cmd /d /c echo %USERPROFILE% </dev/null 2>/dev/null | tr -d '\r')")
    ZV_WINE_PROFILE=${ZV_WINE_PROFILE%/}
    export ZV_WINE_NPM_GLOBAL ZV_WINE_PROFILE

    local standin log=$ZV_WINE_SANDBOX/npm-install.log
    standin=$(zv_wine_windows_path "$repo/tools/zv-standin")
    if ! zv_wine_cmd "$log" npm.cmd i -g --install-links --offline --no-audit --no-fund "$standin"; then
        zv_wine_say "npm could not install the stand-in:"
        cat "$log" >&2
        return 1
    fi
    local global shim
    global=$(winepath -u "$ZV_WINE_NPM_GLOBAL")
    shim=${global%/}/zv.cmd
    if ! grep -q '"version": "1.0.16"' "${global%/}/node_modules/@zorvane/cli/package.json" 2>/dev/null ||
        [ ! -f "$shim" ]; then
        zv_wine_say "npm did not install the stand-in into $ZV_WINE_NPM_GLOBAL:"
        cat "$log" >&2
        return 1
    fi
    # npm's zv.cmd ends with "goto #_undefined_# 2>NUL || title %COMSPEC% & node ...": cmd.exe goes on
    # after the failed jump, which only keeps it from reading the file again once node has ended.
    # Wine 8's cmd ends the file at the failed jump instead and runs nothing; so that jump alone is
    # taken out, and the shim runs node with the package's script from npm's folder as npm wrote it.
    if ! grep -q 'goto #_undefined_# 2>NUL || title %COMSPEC% & ' "$shim"; then
        zv_wine_say "npm's zv.cmd has not the form this session knows:"
        cat "$shim" >&2
        return 1
    fi
    sed -i 's/goto #_undefined_# 2>NUL || title %COMSPEC% & //' "$shim"
}

# zv_wine_demo_site HOST KEY WORK_FOLDER: a site of the stand-in in the Windows user's profile that
# accepts KEY, its environment current in ~\.zvc, and the program's settings in WORK_FOLDER (the
# folder it starts in) selecting that environment, so that its start checks the connection.
zv_wine_demo_site() {
    local host=$1 key=$2 work=$3 files=$ZV_WINE_PROFILE/.zv-standin/sites/$1
    mkdir -p "$work"
    # The window takes the key from ~\.zvc, so none is stored here.
    printf '{"api_key": "", "host": "https://%s", "remote_path": "", "environment": "https://%s"}' \
        "$host" "$host" >"$work/uploader_config.json"
    mkdir -p "$files/Files/System/CloudHosting" "$files/Files/Bøger"
    printf 'Bøger og blade\n' >"$files/Files/Bøger/liste.txt"
    printf '["%s"]\n' "$key" >"$files/keys.json"
    cat >"$ZV_WINE_PROFILE/.zvc" <<EOF
{
  "env": {
    "https://$host": {
      "protocol": "https",
      "host": "$host",
      "users": { "editor": { "apiKey": "$key" } },
      "current": { "user": "editor" }
    }
  },
  "current": { "env": "https://$host" }
}
EOF
}

# zv_wine_wait_window TITLE PID SECONDS: prints the id of the visible window titled TITLE once it
# shows; fails when it does not within SECONDS or when the process PID (if given) ends first.
zv_wine_wait_window() {
    local title=$1 pid=$2 seconds=$3 window=
    for _ in $(seq $((seconds * 2))); do
        window=$(xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -n 1 || true)
        if [ -n "$window" ]; then
            echo "$window"
            return 0
        fi
        if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null; then break; fi
        sleep 0.5
    done
    zv_wine_say "no window titled \"$title\" within ${seconds}s; the windows there are:"
    xwininfo -root -tree 2>/dev/null | grep -E '^ +0x[0-9a-f]+ "' >&2 || true
    return 1
}
