#!/usr/bin/env bash
# The room check passes on the tree and fails on planted includes that reach up or sideways.
set -euo pipefail
check=$1/scripts/check-includes.py
tree=$1

python3 "$check" "$tree"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
expect_failure() {  # file include expected-text
  rm -rf "$scratch"/*
  mkdir -p "$(dirname "$scratch/$1")"
  printf '#include "%s"\n' "$2" >"$scratch/$1"
  if out=$(python3 "$check" "$scratch" 2>&1); then
    echo "FAIL: $1 including $2 passed the check" >&2
    exit 1
  fi
  grep -qF "$3" <<<"$out" || { echo "FAIL: unexpected report: $out" >&2; exit 1; }
}
expect_failure common/names/x.cpp engine/validation/do_validation.h \
  "common/names/x.cpp:1: common/ includes engine/validation/do_validation.h"
expect_failure provider/stellcapi/y.h service/verification.h "provider/ includes service/"
expect_failure platform/z.cpp messages/stelltext.h "platform/ includes messages/"
expect_failure engine/validation/v.cpp common/settings/settings.h \
  "engine/validation/ includes common/settings/settings.h"
expect_failure engine/crl/u.cpp common/settings/file_archive.h \
  "engine/crl/ includes common/settings/file_archive.h"
expect_failure console/w.cpp tests/console/double/stellcon_double.h \
  "console/w.cpp:1: console/ includes tests/console/double/stellcon_double.h"

# Downward and within the room: allowed.
rm -rf "$scratch"/*
mkdir -p "$scratch/service" "$scratch/engine"
printf '#include "engine/a.h"\n#include "service/b.h"\n#include <vector>\n' >"$scratch/service/ok.cpp"
printf '#include "ocspext/c.h"\n#include "platform/d.h"\n' >"$scratch/engine/ok.cpp"
python3 "$check" "$scratch" >/dev/null
echo "include check: all cases hold"
