#!/usr/bin/env bash
# Makes a fresh 32-bit Wine prefix in DIR for one test run and boots it, so that no test sees
# Wine's first-use messages: WINEARCH=win32, windows left to Wine itself (Managed=N: without a
# window manager every DestroyWindow would otherwise wait 2 s). Never touches ~/.wine.
#   wine-prefix.sh DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: wine-prefix.sh DIR" >&2; exit 2; }
command -v wine >/dev/null || { echo "wine-prefix: wine is not installed (tools/deps.sh)" >&2; exit 1; }
rm -rf "$1"
mkdir -p "$(dirname "$1")"
export WINEPREFIX
WINEPREFIX=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
export WINEARCH=win32 WINEDEBUG=-all
unset DISPLAY WAYLAND_DISPLAY
wineboot -i >"$WINEPREFIX.boot.log" 2>&1 || { cat "$WINEPREFIX.boot.log" >&2; exit 1; }
wineserver -w
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null
wineserver -w
[ -f "$WINEPREFIX/system.reg" ] || { echo "wine-prefix: $WINEPREFIX was not created" >&2; exit 1; }
