#!/usr/bin/env bash
# Builds the Debian package from the default build:
#   build/default/package/melodeck_<version>_amd64.deb
# scripts/package-test.sh checks it, installs it, runs it and removes it again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh default
# One package in the folder, so that what is checked is what was just built.
rm -f build/default/package/melodeck_*.deb
cpack --preset package
ls build/default/package/melodeck_*_amd64.deb
