#!/usr/bin/env bash
# Runs a command where "/Applications" is a private tmpfs: the agent's default product folder can be
# used without creating, changing or removing the machine's own "/Applications".
#
#   bash scripts/private-applications.sh COMMAND [ARG...]
#
# The command runs as root in a private mount namespace, chrooted into a view of the machine's root in
# which every top-level entry is bind-mounted as it is and "/Applications" is a new tmpfs (size
# TVG_APPLICATIONS_SIZE, default 512m). Everything the namespace mounts disappears with its last
# process; nothing becomes visible to the rest of the machine. The current folder is kept.
# Exit status: the command's, or 125 when the namespace cannot be set up.
set -euo pipefail

if [ "${TVG_PRIVATE_APPLICATIONS:-0}" != 1 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "private-applications: needs root (mount namespaces)" >&2
    exit 125
  fi
  TVG_PRIVATE_APPLICATIONS=1 exec unshare --mount --propagation private bash "$0" "$@" || exit 125
fi

fail() { echo "private-applications: $*" >&2; exit 125; }
# The new root is a tmpfs on /mnt, which is hidden inside the namespace only.
root=/mnt
[ -d "$root" ] || fail "$root is needed as the place of the private root"
mount -t tmpfs -o size=1m,mode=0755 tvg-root "$root" || fail "cannot mount a tmpfs on $root"
for entry in /* /.[!.]*; do
  [ -e "$entry" ] || [ -L "$entry" ] || continue
  name=${entry#/}
  case "$name" in mnt|Applications) continue ;; esac
  if [ -L "$entry" ]; then
    ln -s "$(readlink "$entry")" "$root/$name"
  elif [ -d "$entry" ]; then
    mkdir "$root/$name" && mount --rbind "$entry" "$root/$name" || fail "cannot bind $entry"
  elif [ -f "$entry" ]; then
    : >"$root/$name" && mount --bind "$entry" "$root/$name" || fail "cannot bind $entry"
  fi
done
mkdir "$root/mnt" "$root/Applications"
mount -t tmpfs -o "size=${TVG_APPLICATIONS_SIZE:-512m},mode=0755" tvg-applications "$root/Applications" ||
  fail "cannot mount a tmpfs on /Applications"
exec chroot "$root" /bin/sh -c 'cd "$1" && shift && exec "$@"' sh "$PWD" "$@"
