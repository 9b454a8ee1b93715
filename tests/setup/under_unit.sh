#!/bin/sh
# under_unit.sh UNIT TRACE: runs the unit's ExecStart in the foreground with the protections of
# the unit that can be had without systemd as the init, taken from the unit's own lines:
# ProtectSystem=full (/usr, /boot, /efi and /etc read-only, ReadWritePaths writable again),
# ProtectKernelTunables (/proc/sys and /sys read-only), NoNewPrivileges and
# CapabilityBoundingSet. Every system call is traced into TRACE (strace -f), so that the test can
# hold the calls, memory mappings and socket families against SystemCallFilter,
# MemoryDenyWriteExecute and RestrictAddressFamilies.
set -eu
unit=$1
trace=$2
value() { sed -n "s/^$1=//p" "$unit" | tail -n 1; }
[ "$(value ProtectSystem)" = full ]
[ "$(value NoNewPrivileges)" = yes ]
[ "$(value ProtectKernelTunables)" = yes ]
command=$(value ExecStart | tr -d '"')
bounding=-all
for capability in $(value CapabilityBoundingSet); do
    bounding="$bounding,+$(echo "${capability#CAP_}" | tr 'A-Z' 'a-z')"
done
writable=$(value ReadWritePaths)
exec unshare --mount --propagation private sh -eu -c '
bounding=$1 trace=$2 writable=$3
shift 3
for folder in /usr /boot /efi /etc /proc/sys /sys; do
    [ -d "$folder" ] || continue
    mount --bind "$folder" "$folder"
    mount -o remount,bind,ro "$folder"
done
for folder in $writable; do
    folder=${folder#-}
    [ -d "$folder" ] || continue
    mount --bind "$folder" "$folder"
    mount -o remount,bind,rw "$folder"
done
exec setpriv --no-new-privs --bounding-set "$bounding" --inh-caps -all \
    strace -f -qq -o "$trace" "$@"
' sh "$bounding" "$trace" "$writable" $command
