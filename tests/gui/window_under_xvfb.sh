#!/bin/sh
# Starts the real program on a virtual display, waits for its window, checks the title,
# closes it the way a window manager would and expects a clean exit.
set -eu
app="$1"
version="$2"
here=$(cd "$(dirname "$0")" && pwd)
exec xvfb-run -a -s "-screen 0 1280x900x24" sh -c '
  app="$1"; closer="$2"; version="$3"
  "$app" 2>/tmp/serinota-xvfb.err & pid=$!
  window=""
  for i in $(seq 1 150); do
    window=$(xdotool search --onlyvisible --name "Serinota" 2>/dev/null | head -n 1 || true)
    [ -n "$window" ] && break
    sleep 0.1
  done
  if [ -z "$window" ]; then echo "FAIL: no window appeared"; cat /tmp/serinota-xvfb.err; kill $pid; exit 1; fi
  title=$(xdotool getwindowname "$window")
  if [ "$title" != "Serinota — v$version" ]; then echo "FAIL: title is \"$title\""; kill $pid; exit 1; fi
  sleep 0.5
  /usr/bin/python3 "$closer" "$window"
  status=0
  wait $pid || status=$?
  if [ $status -ne 0 ]; then echo "FAIL: exit status $status"; cat /tmp/serinota-xvfb.err; exit 1; fi
  echo "window \"$title\" appeared and closed cleanly"
' sh "$app" "$here/close_window.py" "$version"
