#!/usr/bin/env bash
# Runs scripts/package-test.sh where dpkg says a Melodeck is on the machine
# already: it must refuse, say why, and call nothing that installs or removes.
set -u
root=$1
stubs=$(mktemp -d /tmp/melodeck-package-stubs.XXXXXX)
trap 'rm -rf "$stubs"' EXIT

for tool in apt-get dpkg sudo lintian; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$stubs" >"$stubs/$tool"
done
for state in "install ok installed" "deinstall ok config-files"; do
  printf '#!/bin/sh\nprintf "%%s\\t%%s" "%s" 1.9.0\n' "$state" >"$stubs/dpkg-query"
  chmod +x "$stubs"/*
  out=$(PATH=$stubs:$PATH bash "$root/scripts/package-test.sh" 2>&1)
  rc=$?
  if [ "$rc" -eq 0 ]; then
    echo "FAIL ($state): the test ran over the installed melodeck"
    exit 1
  fi
  if ! grep -qF "melodeck 1.9.0 is on this machine ($state)" <<<"$out"; then
    echo "FAIL ($state): it did not say why it refused: $out"
    exit 1
  fi
  if [ -e "$stubs/called" ]; then
    echo "FAIL ($state): it went on to $(cat "$stubs/called")"
    exit 1
  fi
  echo "refused ($state): $out"
done
