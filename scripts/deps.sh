#!/usr/bin/env bash
# Installs what the build needs on a Debian machine: the missing packages,
# and the Protocol Buffers runtime source of the installed version (built
# here with position-independent code, so it can live privately inside
# libxrsm.so).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
packages=(
  cmake ninja-build g++ make pkg-config
  zlib1g-dev libprotobuf-dev protobuf-compiler libarchive-dev liblzma-dev libbz2-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip xz-utils bzip2 lzip ncompress libarchive-tools binutils openssl 7zip gcab
  libclamav-dev
  squid libecap3-dev curl chromium nghttp2-client apache2-utils python3
  # make fuzz and make coverage: clang, its libFuzzer, sanitizer and
  # profile runtimes, the symbolizer, llvm-profdata and llvm-cov
  clang libclang-rt-14-dev llvm-14
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

# A package's install scripts must not start a system service (the proxy
# runs only where make run or a test starts it): a policy-rc.d that refuses
# every start is in place while apt runs, unless the machine has one.
policy=/usr/sbin/policy-rc.d
own_policy=0
restore_policy() {
  if [ "$own_policy" -eq 1 ]; then "${sudo_cmd[@]}" rm -f "$policy"; fi
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\n# No service starts while packages are installed.\nexit 101\n' |
      "${sudo_cmd[@]}" tee "$policy" >/dev/null
    "${sudo_cmd[@]}" chmod 755 "$policy"
    own_policy=1
    trap restore_policy EXIT
  fi
  # Another apt may be running: wait for its locks rather than fail (the
  # lists lock of an update has no time-out of its own, so it is retried).
  apt_wait=(-o DPkg::Lock::Timeout=600)
  for try in $(seq 1 60); do
    "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" update -qq && break
    [ "$try" -lt 60 ] || exit 1
    echo "deps: apt is busy, retrying"
    sleep 10
  done
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get "${apt_wait[@]}" install -y -qq "${missing[@]}" >/dev/null
  restore_policy
  own_policy=0
fi

# A system proxy that an install started anyway (a machine without the
# policy file) is stopped: its pid file names the one it started.
if [ -s /run/squid.pid ]; then
  pid=$(cat /run/squid.pid)
  if [ "$(ps -o comm= -p "$pid" 2>/dev/null)" = squid ]; then
    echo "deps: stopping the system squid (pid $pid) that its package started"
    "${sudo_cmd[@]}" kill "$pid" || true
  fi
fi

# The runtime source must match the installed headers and protoc exactly.
version=$(dpkg-query -W -f='${Version}' libprotobuf-dev)
upstream=${version#*:}
upstream=${upstream%%-*}
dest="$root/.deps/protobuf"
if [ ! -f "$dest/.version" ] || [ "$(cat "$dest/.version")" != "$version" ]; then
  echo "deps: fetching the protobuf $version source package"
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cat > "$work/src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  mkdir -p "$work/lists/partial"
  apt_opts=(-o "Dir::Etc::SourceList=$work/src.sources" -o Dir::Etc::SourceParts=/dev/null
            -o "Dir::State::Lists=$work/lists" -o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" update -qq
  (cd "$work" && apt-get "${apt_opts[@]}" source --download-only -qq "protobuf=$version" >/dev/null)
  rm -rf "$dest"
  mkdir -p "$dest"
  tar -xzf "$work"/protobuf_"$upstream".orig.tar.gz -C "$dest" --strip-components=1
  echo "$version" > "$dest/.version"
fi
