#!/usr/bin/env bash
# Builds the static libssh2 of the host build from Debian's trixie source
# package (1.11.1, with Debian's patches) against the system's OpenSSL, into
# a cache directory, and prints that directory (the install prefix) on
# standard output. A prefix that is already complete is reused; the key names
# the source version, the compiler, the OpenSSL headers and the build
# options, so a change of any of them builds anew.
#
# Debian 12's own libssh2 (1.10) signs RSA keys only with SHA-1, which
# current OpenSSH servers refuse, and cannot send a signal to a remote command.
#
# Environment:
#   TARNWICK_DEPS_CACHE  cache root (default $HOME/.cache/tarnwick)
#   TARNWICK_APT_DIR     the private apt tree that fetches the source (default
#                        apt/ in the cache root); /etc/apt is never changed
#   JOBS                 parallel compile jobs (default: number of CPUs)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cache_root=${TARNWICK_DEPS_CACHE:-${HOME}/.cache/tarnwick}
jobs=${JOBS:-$(nproc)}

log() { printf '[libssh2] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# shellcheck source=debian-sources.sh
. "$here/scripts/debian-sources.sh"

for tool in cc cmake ninja patch pkg-config; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh installs it)"
done
pkg-config --exists libcrypto || die "OpenSSL's headers are missing (libssl-dev)"

ensure_deb_src trixie
ssh_ver=$(src_version libssh2 trixie 1.11.1)

ssh_cmake_opts=(-DCRYPTO_BACKEND=OpenSSL -DENABLE_ZLIB_COMPRESSION=OFF -DBUILD_SHARED_LIBS=OFF
  -DBUILD_STATIC_LIBS=ON -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
cc_ver="$(cc -dumpmachine) $(cc -dumpfullversion)"
ssl_ver=$(pkg-config --modversion libcrypto)
recipe=1

key_text="recipe=$recipe cc=$cc_ver libssh2=$ssh_ver libcrypto=$ssl_ver
libssh2: ${ssh_cmake_opts[*]}"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix="$cache_root/libssh2-$key"

if [ -f "$prefix/.complete" ]; then
  printf '%s\n' "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
# One build per key at a time; a run that waited may find it finished.
exec 9>"$cache_root/.lock-libssh2-$key"
flock 9
if [ -f "$prefix/.complete" ]; then
  printf '%s\n' "$prefix"
  exit 0
fi

log "building libssh2 $ssh_ver into $prefix"
work="$cache_root/.build-libssh2-$key"
stage="$work/prefix"
rm -rf "$work"
mkdir -p "$stage"
prepare_libssh2 "$ssh_ver" "$work/dl" "$work/src"
# No entry in the user's CMake package registry (~/.cmake/packages).
cmake -S "$work/src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON \
  -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib "${ssh_cmake_opts[@]}" >/dev/null
cmake --build "$work/build" -j "$jobs" >/dev/null
cmake --install "$work/build" >/dev/null
for f in include/libssh2.h lib/libssh2.a; do
  [ -f "$stage/$f" ] || die "missing $f after the build"
done
grep -q '#define LIBSSH2_VERSION_NUM  *0x010b01' "$stage/include/libssh2.h" || die "the built libssh2 is not 1.11.1"
printf '%s\n' "$key_text" >"$stage/BUILD-INFO"
touch "$stage/.complete"

# Another run may have finished the same key meanwhile; either copy is good.
if [ -d "$prefix" ]; then rm -rf "$prefix"; fi
mv "$stage" "$prefix"
rm -rf "$work" "$cache_root/.lock-libssh2-$key"
log "done: $prefix"
printf '%s\n' "$prefix"
