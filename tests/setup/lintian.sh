#!/bin/sh
# lintian over the built packages: any error fails (so does a missing package or lintian). The
# warnings that are kept are listed in the README.
set -eu
ls "$1"/*.deb >/dev/null
exec lintian --fail-on error "$1"/*.deb
