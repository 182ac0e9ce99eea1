#!/usr/bin/env bash
# A local wall of 2x2 tiles on this machine: installs what is missing, builds, starts orvath
# with four display nodes on 127.0.0.2 .. 127.0.0.5 (each on an Xvfb of its own, or as
# windows on your X display when DISPLAY is set), streams the colour-pattern application
# and moves it, then writes one screenshot per tile and a picture of the whole wall.
# Everything it starts is stopped at the end.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build="$repo/build"
tile_w=480
tile_h=270

bash "$repo/scripts/install-deps.sh"
cmake -S "$repo" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j6 --target orvath wendral colourPattern

work=$(mktemp -d /tmp/vora-demo-XXXXXX)
out="$repo/demo-output"
mkdir -p "$work/bin" "$work/shots" "$work/fonts" "$work/images" "$out"
ln -s "$build/bin/wendral" "$work/bin/wendral"
# The display nodes' font and default images come from the installation directory.
ln -s /usr/share/fonts/truetype/ttf-bitstream-vera/Vera.ttf "$work/fonts/Vera.ttf"
cp "$repo"/display/images/*.png "$work/images/"
started=()

stop_all() {
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  # Display nodes run under ssh sessions; they are ours when they run this wall's program.
  for cmdline in /proc/[0-9]*/cmdline; do
    pid=${cmdline#/proc/}; pid=${pid%/cmdline}
    first=$( { tr '\0' '\n' <"$cmdline" | head -n 1; } 2>/dev/null || true)
    if [ "$first" = "$work/bin/wendral" ]; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap stop_all EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
free_pair() {
  python3 - <<'PY'
import socket
while True:
    t = socket.socket(); t.bind(("127.0.0.1", 0)); p = t.getsockname()[1]
    u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        u.bind(("127.0.0.1", p + 1)); print(p); break
    except OSError:
        pass
PY
}

# A control message as a user interface sends it: four 9-byte slots, then the payload.
ui_send() {
  python3 - "$ui_port" "$@" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
def message(code, text):
    payload = text.encode() + b"\0" if text else b""
    slot = lambda v: str(v).encode().ljust(9, b"\0")
    return slot(36 + len(payload)) + slot(0) + slot(code) + slot(0) + payload
s = socket.create_connection(("127.0.0.1", port))
s.sendall(message(1000, ""))
for pair in sys.argv[2:]:
    code, text = pair.split(":", 1)
    s.sendall(message(int(code), text))
time.sleep(0.5)
s.close()
PY
}

hosts=(127.0.0.2 127.0.0.3 127.0.0.4 127.0.0.5)
displays=()
full_screen=0
if [ -z "${DISPLAY:-}" ]; then
  echo "demo: no DISPLAY set; each display node gets an Xvfb of its own"
  i=0
  for h in "${hosts[@]}"; do
    # Xvfb picks a free display number itself and writes it to the file.
    # -noreset: an Xvfb that resets when its last client goes hangs up on the display nodes'
    # real connections right after their start-up probe.
    Xvfb -displayfd 3 -screen 0 "${tile_w}x${tile_h}x24" -nolisten tcp -noreset 3>"$work/xvfb$i.display" >/dev/null 2>&1 &
    started+=($!)
    i=$((i + 1))
  done
  # A display node started before its server is up cannot open its window.
  for i in 0 1 2 3; do
    for _ in $(seq 100); do [ -s "$work/xvfb$i.display" ] && break; sleep 0.1; done
    d=$(tr -dc '0-9' <"$work/xvfb$i.display")
    [ -n "$d" ] || { echo "demo: an Xvfb did not start" >&2; exit 1; }
    displays+=("$d")
  done
else
  echo "demo: display nodes open their windows on $DISPLAY"
  display=${DISPLAY#*:}
  for h in "${hosts[@]}"; do displays+=("$display"); done
  full_screen=1
fi

# Passwordless ssh to this machine, or a private ssh daemon on loopback that changes nothing
# of the machine's own ssh set-up.
wrapper=()
if ssh -o BatchMode=yes -o ConnectTimeout=3 -o StrictHostKeyChecking=no 127.0.0.2 true 2>/dev/null; then
  echo "demo: using this machine's ssh"
else
  if [ "$(id -u)" -ne 0 ]; then
    echo "demo: no passwordless ssh to 127.0.0.2, and the private ssh daemon needs root" >&2
    exit 1
  fi
  echo "demo: no passwordless ssh here; using a private ssh daemon on loopback (your ssh set-up is not touched)"
  rig="$work/ssh"
  mkdir -p "$rig/home/.ssh" /run/sshd
  ssh-keygen -q -t ed25519 -N '' -f "$rig/host_key"
  ssh-keygen -q -t ed25519 -N '' -f "$rig/home/.ssh/id_ed25519"
  cp "$rig/home/.ssh/id_ed25519.pub" "$rig/authorized_keys"
  chmod 600 "$rig/authorized_keys"
  ssh_port=$(free_port)
  {
    echo "HostKey $rig/host_key"
    echo "AuthorizedKeysFile $rig/authorized_keys"
    printf 'PasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n'
    printf 'UsePAM no\nStrictModes no\nLogLevel ERROR\nPidFile %s/sshd.pid\n' "$rig"
    for h in "${hosts[@]}"; do echo "ListenAddress $h:$ssh_port"; done
  } >"$rig/sshd.conf"
  printf 'Host *\n  Port %s\n  StrictHostKeyChecking no\n  UserKnownHostsFile /dev/null\n  BatchMode yes\n  LogLevel ERROR\n  IdentityFile %s/.ssh/id_ed25519\n' \
    "$ssh_port" "$HOME" >"$rig/home/.ssh/config"
  chmod 700 "$rig/home/.ssh"
  chmod 600 "$rig/home/.ssh/config"
  /usr/sbin/sshd -D -f "$rig/sshd.conf" -E "$rig/sshd.log" &
  started+=($!)
  printf '#!/bin/sh\nmount --make-rprivate / || exit 97\nmount --bind %s/home %s || exit 98\nexec "$@"\n' \
    "$rig" "$HOME" >"$rig/wrap.sh"
  wrapper=(/usr/bin/unshare -m /bin/sh "$rig/wrap.sh")
  sleep 1
fi

system_port=$(free_port)
ui_port=$(free_port)
{
  echo "TILEDISPLAY"
  echo "DIMENSIONS 2 2"
  echo "MULLIONS 0 0 0 0"
  echo "RESOLUTION $tile_w $tile_h"
  echo "PPI 100"
  i=0
  for pos in "0 0" "1 0" "0 1" "1 1"; do
    echo "DISPLAYNODE IP ${hosts[$i]}:$(free_pair):${displays[$i]} MONITORS 1 ($pos)"
    i=$((i + 1))
  done
} >"$work/tiles.conf"
cat >"$work/orvath.conf" <<CONF
orvath demowall 127.0.0.1 systemPort $system_port
uiPort $ui_port
tileConfiguration tiles.conf
receiverSyncPort $(free_port)
syncBarrierPort $(free_port)
syncLevel 2
refreshInterval 60
fullScreen $full_screen
winStep 10
CONF

echo "demo: starting orvath and four display nodes"
(cd "$work" && VORA_DIRECTORY="$work" exec "${wrapper[@]}" "$build/bin/orvath" "$work/orvath.conf") \
  >"$work/orvath.log" 2>&1 &
started+=($!)
for _ in $(seq 1 300); do
  grep -q "mainLoopThread() has started" "$work/orvath.log" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q "mainLoopThread() has started" "$work/orvath.log"; then
  echo "demo: the wall did not come up; its log:" >&2
  cat "$work/orvath.log" >&2
  exit 1
fi

echo "demo: the colour pattern streams a 640x360 window and moves across the wall"
printf 'FSIP 127.0.0.1\nFSPORT %s\nWINX 40\nWINY 40\n' "$system_port" >"$work/pattern.conf"
VORA_APP_CONFIG="$work/pattern.conf" "$build/bin/colourPattern" 640 360 0 >"$work/app.log" 2>&1 &
started+=($!)
sleep 3
ui_send "1003:0 200 100"
sleep 3
ui_send "1020:shots 0 0 0"
for _ in $(seq 1 50); do
  [ "$(ls "$work/shots" | wc -l)" -ge 4 ] && break
  sleep 0.2
done
sleep 0.5
cp "$work"/shots/screen-*.jpg "$out/"
# Rows from the top of the wall down: tiles of row 1 above those of row 0.
montage "$out/screen-0-1.jpg" "$out/screen-1-1.jpg" "$out/screen-0-0.jpg" "$out/screen-1-0.jpg" \
  -tile 2x2 -geometry +0+0 "$out/wall.png"
ui_send "1100:"
sleep 2
echo "demo: screenshots in $out, the whole wall in $out/wall.png"
