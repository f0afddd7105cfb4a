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
  zip unzip xz-utils bzip2 lzip ncompress libarchive-tools binutils
  # make fuzz: clang, its libFuzzer and sanitizer runtimes, the symbolizer
  clang libclang-rt-14-dev llvm-14
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)

if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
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
