#!/usr/bin/env bash
# The system's main job on an embedded default: builds what exists and runs it in a private root.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

root=$(mktemp -d /tmp/stellwick-demo-XXXXXX)
export STELLWICK_ROOT=$root
echo "Private root: $root"
ctest --test-dir build/release -R '^TestPeers\.' --output-on-failure
echo "The validation service and the revocation provider are not built yet; the test peers above are."
