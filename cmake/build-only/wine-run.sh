#!/bin/sh
# Runs a Windows program of the build under wine.
# Usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# PREFIX is the wine prefix, one per build tree, created on first use.
#
# Wine starts its server and services on demand, and they inherit the
# standard streams of the wine process that needed them. Under CTest those
# are pipes, which the long-lived services would then hold open: the test
# seems never to end. So the server and services are started here with
# /dev/null, once (a lock keeps parallel first runs apart, and its
# descriptor is closed for the processes that outlive this script), and the
# program itself writes to files that are copied out when it has exited, so
# whatever wine starts along the way holds no pipe of the caller's.
set -e
export WINEDEBUG=-all
export WINEPREFIX="$1"
shift
mkdir -p "$WINEPREFIX"
(
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineserver -p </dev/null >/dev/null 2>&1 9>&- || true
        wineboot -i </dev/null >/dev/null 2>&1 9>&-
    elif wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
        # Status 0: no server was running and this call started one.
        wineboot -i </dev/null >/dev/null 2>&1 9>&-
    fi
) 9>"$WINEPREFIX/.server-start.lock"

out="$(mktemp)"
err="$(mktemp)"
trap 'rm -f "$out" "$err"' EXIT
status=0
wine "$@" >"$out" 2>"$err" || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
