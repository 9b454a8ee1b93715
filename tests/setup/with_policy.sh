#!/bin/sh
# with_policy.sh allow|deny COMMAND...: runs the command (a package manager) in a mount namespace
# of its own, where /usr/sbin/policy-rc.d allows (0) or denies (101) every service action. The
# machine's own policy stays as it is for everyone else.
set -eu
case "$1" in
allow) answer=0 ;;
deny) answer=101 ;;
*) echo "usage: with_policy.sh allow|deny COMMAND..." >&2; exit 64 ;;
esac
shift
exec unshare --mount --propagation private sh -eu -c '
answer=$1
shift
# The namespace'"'"'s own small folder, gone with it.
work=/mnt
mount -t tmpfs -o size=1m,mode=0755 stwk-policy "$work"
printf "#!/bin/sh\nexit %s\n" "$answer" > "$work/policy-rc.d"
chmod 755 "$work/policy-rc.d"
if [ ! -e /usr/sbin/policy-rc.d ]; then
    # No policy file to cover: /usr/sbin is covered by a folder of links to its own files.
    mkdir "$work/real" "$work/sbin"
    mount --bind /usr/sbin "$work/real"
    for file in "$work"/real/*; do ln -s "$file" "$work/sbin/"; done
    touch "$work/sbin/policy-rc.d"
    mount --bind "$work/sbin" /usr/sbin
fi
mount --bind "$work/policy-rc.d" /usr/sbin/policy-rc.d
exec "$@"
' sh "$answer" "$@"
