#!/usr/bin/env bash
# Start-up time and memory of the service as a service: installs and starts stellsvc in a scratch
# root, times the start until the service reports itself running, reads its resident memory once
# it is up, and uninstalls it. Usage: bench/service_start.sh path/to/stellsvc [runs]
set -euo pipefail
svc=$(readlink -f "$1")
runs=${2:-5}
for ((i = 1; i <= runs; i++)); do
  root=$(mktemp -d /tmp/stwk-start.XXXXXX)
  export STELLWICK_ROOT=$root
  state=$root/run/stellwick/services/stellsvc.state
  begin=$(date +%s%N)
  "$svc" /INSTALL >/dev/null
  until grep -qs RUNNING "$state"; do sleep 0.002; done
  end=$(date +%s%N)
  sleep 1  # settled
  pid=$(cut -d' ' -f1 "$root/run/stellwick/services/stellsvc.pid")
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$pid/status")
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  libs=$(grep -c 'Qt6' "/proc/$pid/maps" || true)
  "$svc" /UNINSTALL >/dev/null
  while kill -0 "$pid" 2>/dev/null; do sleep 0.01; done
  printf 'run %d: start %6.1f ms  VmRSS %6d kB  VmHWM %6d kB  Qt mappings %d\n' \
    "$i" "$(awk -v a="$begin" -v b="$end" 'BEGIN { print (b - a) / 1e6 }')" "$rss" "$hwm" "$libs"
  rm -rf "$root"
done
