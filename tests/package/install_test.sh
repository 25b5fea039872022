#!/usr/bin/env bash
# Installs the build into a temporary root (DESTDIR, prefix /usr, as the
# package has it) and runs what was installed:
# vekwave -h, the installed orvemu on a loopback port and the installed vekwave
# measuring it through its measurement server, from a folder that holds nothing
# of the source or build tree. Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vekwave-install.XXXXXX")
emu_pid="" vw_pid=""
cleanup() {
  [ -n "$vw_pid" ] && kill "$vw_pid" 2>/dev/null && wait "$vw_pid" 2>/dev/null
  [ -n "$emu_pid" ] && kill "$emu_pid" 2>/dev/null && wait "$emu_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }

root=$tmp/root
prefix=$root/usr
DESTDIR=$root cmake --install "$build" --prefix /usr >"$tmp/install.log" 2>&1 \
  || { cat "$tmp/install.log"; fail "cmake --install"; }
for f in bin/vekwave bin/orvemu bin/vekwave-stats share/applications/vekwave.desktop \
         share/icons/hicolor/16x16/apps/vekwave.png share/icons/hicolor/256x256/apps/vekwave.png \
         share/man/man1/vekwave.1.gz share/man/man1/orvemu.1.gz share/man/man1/vekwave-stats.1.gz \
         share/doc/vekwave/examples/default.cfg share/doc/vekwave/copyright \
         share/doc/vekwave/vekonis_wavemeter_manual.pdf lib/sysusers.d/vekwave.conf \
         share/doc/vekwave/README.md.gz \
         lib/python3/dist-packages/vekwave/__init__.py lib/python3/dist-packages/vekwave/client.py \
         lib/python3/dist-packages/vekwave/reading.py lib/python3/dist-packages/vekwave/py.typed; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
for f in etc/vekwave/default.cfg lib/systemd/system/vekwave.service; do
  [ -e "$root/$f" ] || fail "/$f not installed"
done
# The installed Python module, from a folder with nothing of the source tree.
# Its version is the build's, its default port the packaged server's.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
(cd / && PYTHONDONTWRITEBYTECODE=1 PYTHONPATH=$prefix/lib/python3/dist-packages /usr/bin/python3 -c "
import sys, vekwave
assert vekwave.__version__ == sys.argv[1], (vekwave.__version__, sys.argv[1])
assert vekwave.Client().port == 7803
assert vekwave.__file__.startswith(sys.argv[2]), vekwave.__file__
" "$version" "$prefix") || fail "the installed Python module cannot be imported, or its version or port is wrong"
# The packaged configuration serves the server on this computer's 7803.
grep -qx "server_port = 7803" "$root/etc/vekwave/default.cfg" || fail "packaged server_port is not 7803"
grep -qx "server_address = 127.0.0.1" "$root/etc/vekwave/default.cfg" || fail "packaged server_address"
grep -qx "server_control = local" "$root/etc/vekwave/default.cfg" || fail "packaged server_control"
echo "installed into $prefix"

mkdir -p "$tmp/run" "$tmp/home/.config/vekwave"
cd "$tmp/run"
export HOME=$tmp/home XDG_CONFIG_HOME=$tmp/home/.config
# The installed example, found in the user's configuration folder.
cp "$prefix/share/doc/vekwave/examples/default.cfg" "$XDG_CONFIG_HOME/vekwave/default.cfg"

"$prefix/bin/vekwave" -h >"$tmp/help.txt" 2>&1 || fail "vekwave -h: status $?"
grep -q "Vekonis Wavemeter v" "$tmp/help.txt" || fail "vekwave -h printed no usage"
echo "vekwave -h: ok"

"$prefix/bin/orvemu" --host 127.0.0.1 --port 0 --print-port --timing none --seed 1 \
  >"$tmp/emu.out" 2>"$tmp/emu.err" &
emu_pid=$!
for _ in $(seq 100); do [ -s "$tmp/emu.out" ] && break; sleep 0.1; done
emu_port=$(head -n1 "$tmp/emu.out")
[ -n "$emu_port" ] || fail "orvemu printed no port"
server_port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

QT_QPA_PLATFORM=offscreen "$prefix/bin/vekwave" -ip 127.0.0.1 -p "$emu_port" -ps "$server_port" \
  -pa 127.0.0.1 >"$tmp/vw.out" 2>&1 &
vw_pid=$!
/usr/bin/python3 - "$server_port" <<'PY' || { cat "$tmp/vw.out"; fail "no reading from the installed vekwave"; }
import socket, sys, time
port = int(sys.argv[1])
deadline = time.time() + 60
while True:
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        break
    except OSError:
        if time.time() > deadline:
            sys.exit("server never opened")
        time.sleep(0.2)
f = s.makefile("rw", newline="\n")
def ask(req):
    f.write(req + "\n"); f.flush()
    return f.readline().strip()
print("start ->", ask("start"))
for _ in range(100):
    r = ask("wave")
    if r.startswith("OK:") and len(r.split()) >= 3:
        print("wave ->", r)
        nm = float(r.split()[-1])
        if abs(nm - 780.241209) > 0.005:
            sys.exit("reading %r is not the emulated 780.241209 nm" % r)
        break
    time.sleep(0.1)
else:
    sys.exit("no valid reading")
f.write("die\n"); f.flush()
PY
for _ in $(seq 100); do kill -0 "$vw_pid" 2>/dev/null || break; sleep 0.1; done
wait "$vw_pid"; status=$?; vw_pid=""
[ "$status" -eq 0 ] || { cat "$tmp/vw.out"; fail "vekwave ended with status $status"; }
grep -q "WARNING: unable to find default.cfg" "$tmp/vw.out" && fail "the configuration in ~/.config/vekwave was not found"
echo "installed vekwave measured the installed orvemu and ended with status 0"
echo "1 passed, 0 failed"
