#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the fuzzing harnesses, the benchmarks and the demo
# need.
# Idempotent: installs only what is missing and refreshes the package lists at most once.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libcurl4-openssl-dev libssl-dev openssl zlib1g-dev
  libtinyxml-dev libexpat1-dev uuid-dev libsystemd-dev libseccomp-dev libzstd-dev
  zstd p7zip-full nginx-light libnginx-mod-http-echo curl util-linux
  strace xfsprogs
  valgrind
  clang-14 libclang-rt-14-dev
  dpkg-dev binutils lintian
  systemd-container mmdebstrap
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
