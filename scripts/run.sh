#!/usr/bin/env bash
# Installs what is missing, builds Melodeck and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default
if [ -x build/default/app/melodeck ]; then
  exec build/default/app/melodeck "$@"
fi
echo "Built. There is no desktop program yet; what there is to run:"
ls build/default/tools 2>/dev/null | grep -E '^melodeck-' || true
echo "Tests: scripts/test.sh"
