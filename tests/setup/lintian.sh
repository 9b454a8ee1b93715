#!/bin/sh
# lintian over the built packages: any error fails, and so does any warning but the one the README
# keeps (empty-binary-package of the server product) and any hardening or service-file tag, which
# lintian only reports as information (so does a missing package or lintian).
set -eu
ls "$1"/*.deb >/dev/null
command -v lintian >/dev/null
report=$(lintian --display-info --tag-display-limit 0 "$1"/*.deb 2>&1) || true
printf '%s\n' "$report"
wrong=$(printf '%s\n' "$report" |
    grep -E '^(E|W): |^I: [^ ]+: (hardening-|systemd-service-file-|init\.d-script-)' |
    grep -v '^W: stellwick-server: empty-binary-package$' || true)
if [ -n "$wrong" ]; then
    printf 'not allowed:\n%s\n' "$wrong" >&2
    exit 1
fi
