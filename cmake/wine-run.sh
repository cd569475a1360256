#!/bin/sh
# Runs a Windows program of the build under wine.
# Usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
# PREFIX is the wine prefix, one per build tree, created on first use.
#
# The wine server and the prefix are started here with standard streams on
# /dev/null. Started implicitly by a wine whose output is a pipe, as under
# CTest, the server inherits that pipe, and each run then waits seconds for
# the server to exit before the pipe closes.
set -e
export WINEDEBUG=-all
export WINEPREFIX="$1"
shift
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineserver -p </dev/null >/dev/null 2>&1 || true
    wineboot -i </dev/null >/dev/null 2>&1
fi
wineserver -p </dev/null >/dev/null 2>&1 || true
exec wine "$@"
