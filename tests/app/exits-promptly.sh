#!/usr/bin/env bash
# Starts the application, waits until its main window is up, asks it to close its windows (SIGTERM, as the
# session does at log-out; the same path as Quit) and requires the process to end, with the window state written
# on the way out. The bound only catches a process that hangs: how fast it leaves is no test's business.
# With "startup-warning" as second argument the store cannot be opened (a folder stands where its file goes), so
# the start-up warning "Activities Will Not Be Saved" is open when the signal comes.
set -u
binary=$1
mode=${2:-}
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
export QT_QPA_PLATFORM=offscreen XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" \
  XDG_CACHE_HOME="$home/cache" XDG_RUNTIME_DIR="$home/runtime"
# The start-up work logs the first line once the main window is shown; the warning logs the second once it is up.
ready="CrashReportingService started"
if [ "$mode" = startup-warning ]; then
  mkdir -p "$home/data/Ridgeloom/Ridgeloom.store"
  ready="Start-up warning shown: Activities Will Not Be Saved"
fi

"$binary" 2>/dev/null &
pid=$!
deadline=$((SECONDS + 120))
until grep -qs "$ready" "$home"/data/Ridgeloom/Logs/Linux/*.log || [ $SECONDS -ge $deadline ]; do
  sleep 0.05 # paces the poll
done
grep -qs "$ready" "$home"/data/Ridgeloom/Logs/Linux/*.log || { echo "never started"; kill -9 $pid; exit 1; }

start=$(date +%s%N)
kill -TERM $pid
deadline=$((SECONDS + 60))
while kill -0 $pid 2>/dev/null && [ $SECONDS -lt $deadline ]; do
  sleep 0.005 # paces the poll
done
elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
if kill -0 $pid 2>/dev/null; then
  echo "hung: still running ${elapsed} ms after its windows were closed"
  kill -9 $pid
  exit 1
fi
wait $pid
status=$?
echo "exited with status $status after ${elapsed} ms"
grep -qs "mainWindowGeometry" "$home"/config/Ridgeloom/*.conf || { echo "window state not written"; exit 1; }
[ $status -eq 0 ]
