#!/usr/bin/env bash
# Starts the application, waits until its main window is up, asks it to close its windows (SIGTERM, as the
# session does at log-out; the same path as Quit) and requires the process to be gone within 500 ms, with the
# window state written on the way out.
set -u
binary=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime"

"$binary" 2>/dev/null &
pid=$!
# The start-up work logs this line once the main window is shown.
for _ in $(seq 200); do
  grep -qs "CrashReportingService started" "$home"/data/Ridgeloom/Logs/Linux/*.log && break
  sleep 0.05
done
grep -qs "CrashReportingService started" "$home"/data/Ridgeloom/Logs/Linux/*.log || { echo "never started"; kill -9 $pid; exit 1; }
sleep 0.3

start=$(date +%s%N)
kill -TERM $pid
for _ in $(seq 100); do
  kill -0 $pid 2>/dev/null || break
  sleep 0.005
done
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
if kill -0 $pid 2>/dev/null; then
  echo "still running ${elapsed} ms after its windows were closed"
  kill -9 $pid
  exit 1
fi
wait $pid
status=$?
echo "exited with status $status after ${elapsed} ms"
grep -qs "mainWindowGeometry" "$home"/config/Ridgeloom/*.conf || { echo "window state not written"; exit 1; }
[ $status -eq 0 ] && [ $elapsed -lt 500 ]
