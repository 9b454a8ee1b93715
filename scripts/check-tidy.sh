#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over every source of the product's folders, through
# the compile database of a configured and built tree (generated headers included). Tests,
# benchmarks and fuzz targets are left out. Fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: check-tidy.sh BUILD_DIR}
folders="platform|messages|common|ocspext|engine|service|provider|desktop|monitor|console|probe|tools|setup"
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "^$(pwd)/($folders)/.*\.(c|cpp)$"
