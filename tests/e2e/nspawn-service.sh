#!/usr/bin/env bash
# Boots Debian 12 with systemd in a systemd-nspawn container and runs a script inside it as root.
#   nspawn-service.sh CACHE_FOLDER SHARED_FOLDER SCRIPT
# The container's root is made once with mmdebstrap from the mirrors in /etc/apt and kept in
# CACHE_FOLDER/bookworm; every boot sees it through a tmpfs overlay (--volatile=overlay), so nothing a
# run does stays. SHARED_FOLDER is visible read-only at /pkg; the network is the host's (loopback
# included: no service of the container may listen on it, nginx is masked should the root have it).
# Prints the script's output; exit status 77 when nspawn cannot run here, else the script's.
set -u
cache=$1 shared=$2 script=$3
root=$cache/bookworm
packages=systemd,systemd-sysv,dbus,init-system-helpers,libcurl4,libtinyxml2.6.2v5,libssl3,libuuid1,libsystemd0,libseccomp2

skip() { echo "skip: $*"; exit 77; }
[ "$(id -u)" = 0 ] || skip "needs root"
command -v systemd-nspawn >/dev/null || skip "systemd-nspawn is not installed (scripts/setup-deps.sh)"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (scripts/setup-deps.sh)"

mkdir -p "$cache" || skip "cannot create $cache"
(
  flock 9
  if [ ! -x "$root/lib/systemd/systemd" ]; then
    rm -rf "$root.tmp"
    sources=/etc/apt/sources.list.d/debian.sources
    [ -f "$sources" ] || sources=/etc/apt/sources.list
    mmdebstrap --quiet --mode=root --variant=apt --include="$packages" bookworm "$root.tmp" "$sources" >&2 ||
      exit 1
    mv "$root.tmp" "$root"
  fi
) 9>"$cache/lock" || skip "the container's root could not be made with mmdebstrap"

log=$(mktemp)
systemd-nspawn --quiet --register=no --keep-unit --volatile=overlay --console=passive -D "$root" \
  --bind-ro="$shared":/pkg -b -- systemd.mask=nginx.service >"$log" 2>&1 &
nspawn=$!
stop() {
  # SIGTERM makes nspawn shut the container down; SIGKILL would leave its init running.
  kill -TERM "$nspawn" 2>/dev/null
  for _ in $(seq 1 600); do kill -0 "$nspawn" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$nspawn" 2>/dev/null; then echo "nspawn did not stop" >&2; kill -KILL "$nspawn"; fi
  wait "$nspawn" 2>/dev/null
  rm -f "$log"
}
trap stop EXIT

# The container's init: a descendant of nspawn that is PID 1 in its own namespace.
init=
for _ in $(seq 1 600); do
  for p in $(pgrep -P "$nspawn") $(for c in $(pgrep -P "$nspawn"); do pgrep -P "$c"; done); do
    if grep -qE '^NSpid:[[:space:]]+[0-9]+[[:space:]]+1$' "/proc/$p/status" 2>/dev/null; then init=$p; fi
  done
  [ -n "$init" ] && break
  kill -0 "$nspawn" 2>/dev/null || break
  sleep 0.1
done
if [ -z "$init" ]; then
  reason=$(tail -n 5 "$log" | tr '\n' ' ')
  skip "systemd-nspawn did not boot a container here: $reason"
fi
nsenter --target "$init" --all /bin/sh "$script"
