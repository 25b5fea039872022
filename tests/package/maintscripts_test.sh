#!/usr/bin/env bash
# The package's maintainer scripts, run as dpkg runs them, in a private mount
# namespace where every folder they touch is a scratch one (a fresh /run with
# systemd "running", /etc and /usr/lib/python3/dist-packages bound to scratch
# folders; nothing is created on the real system) with systemctl, deb-systemd-invoke, deb-systemd-helper,
# systemd-sysusers, install and py3compile/py3clean replaced by stubs that log
# their calls: a fresh install starts nothing, an upgrade try-restarts the
# unit, the module is byte-compiled on configure and cleaned on remove, and
# after removal no empty module folder (an importable namespace) is left.
# Needs root and unshare; exits 77 (skipped) without them.
# Usage: maintscripts_test.sh SOURCE_DIR
set -uo pipefail
src=$(cd "$1" && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null; then
  echo "needs root and unshare"; exit 77
fi
unshare -m --propagation private true 2>/dev/null || { echo "no mount namespace"; exit 77; }
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vekwave-maint.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

mkdir -p "$tmp/stubs" "$tmp/dist/vekwave" "$tmp/etc/vekwave"
for c in systemctl deb-systemd-invoke deb-systemd-helper systemd-sysusers install py3compile py3clean; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/calls"\n' "$c" "$tmp" >"$tmp/stubs/$c"
  chmod +x "$tmp/stubs/$c"
done

# run SCRIPT ARGS...: the script in the namespace; its stub calls in $tmp/calls.
run() {
  : >"$tmp/calls"
  # The mounts are made on existing folders only, so nothing appears outside.
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m --propagation private env PATH="$tmp/stubs:$PATH" sh -c '
    set -e
    mount -t tmpfs tmpfs /run && mkdir -p /run/systemd/system
    mount --bind "$1/dist" /usr/lib/python3/dist-packages
    mount --bind "$1/etc" /etc
    shift
    sh "$@"' sh "$tmp" "$@"
}
fail() { echo "FAILED: $*"; cat "$tmp/calls"; exit 1; }

d=$src/packaging/debian
run "$d/postinst" configure || fail "postinst configure (fresh install)"
grep -q "try-restart" "$tmp/calls" && fail "a fresh install restarted the unit"
grep -qx "py3compile -p vekwave /usr/lib/python3/dist-packages/vekwave" "$tmp/calls" \
  || fail "postinst did not byte-compile the module"
echo "fresh install: no restart, module compiled"

run "$d/postinst" configure 1.5.4 || fail "postinst configure (upgrade)"
grep -qx "deb-systemd-invoke try-restart vekwave.service" "$tmp/calls" \
  || fail "an upgrade did not try-restart the unit"
echo "upgrade: try-restart"

# The byte-code an import as root leaves, then removal.
mkdir -p "$tmp/dist/vekwave/__pycache__" && touch "$tmp/dist/vekwave/__pycache__/client.cpython-311.pyc"
run "$d/prerm" remove || fail "prerm remove"
grep -qx "py3clean -p vekwave" "$tmp/calls" || fail "prerm did not clean the module"
grep -q "stop vekwave.service" "$tmp/calls" || fail "prerm did not stop the unit"
run "$d/postrm" remove || fail "postrm remove"
[ -e "$tmp/dist/vekwave/__pycache__" ] && fail "__pycache__ left after removal"
[ -e "$tmp/dist/vekwave" ] && fail "an empty module folder left after removal (imports as a namespace)"
run "$d/postrm" purge || fail "postrm purge"
[ -e "$tmp/etc/vekwave" ] && fail "purge left /etc/vekwave"
echo "remove and purge: unit stopped, module cleaned, no module folder, /etc/vekwave gone"
echo "1 passed, 0 failed"
