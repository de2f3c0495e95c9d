#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build (libyaml, OpenSSL's
# libcrypto, libssh2) from Debian's source packages (libyaml and OpenSSL of
# the host's release, libssh2 1.11.1 of trixie, as the host build links it)
# into a cache directory and
# prints that directory (the install prefix) on standard output. A prefix that
# is already complete is reused; the key names the three source versions, the
# compiler and the build options, so a change of any of them builds anew.
#
# Installs the cross compiler, Wine and GoogleTest's sources first when they
# are missing.
#
# Environment:
#   TARNWICK_WINDOWS_DEPS_CACHE  cache root (default $HOME/.cache/tarnwick-windows-deps)
#   TARNWICK_APT_DIR             the private apt tree that fetches the sources
#                                (default $HOME/.cache/tarnwick/apt, shared with
#                                build-libssh2.sh); /etc/apt is never changed
#   JOBS                         parallel compile jobs (default: number of CPUs)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
cache_root=${TARNWICK_WINDOWS_DEPS_CACHE:-${HOME}/.cache/tarnwick-windows-deps}
jobs=${JOBS:-$(nproc)}

log() { printf '[windows-deps] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

# shellcheck source=debian-sources.sh
. "$here/scripts/debian-sources.sh"

# ---------------------------------------------------------------- packages
need_pkgs=()
for p in g++-mingw-w64-x86-64-posix wine wine64 googletest cmake ninja-build make perl patch xz-utils; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || need_pkgs+=("$p")
done
if [ ${#need_pkgs[@]} -gt 0 ]; then
  log "installing ${need_pkgs[*]}"
  sudo_if_needed apt-get update -qq >&2
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    "${need_pkgs[@]}" >&2
fi

ensure_deb_src host trixie

# ---------------------------------------------------------------- versions
host=$(host_codename)
yaml_ver=$(src_version libyaml "$host")
ssl_ver=$(src_version openssl "$host")
ssh_ver=$(src_version libssh2 trixie 1.11.1)

# Only libcrypto is used (through libssh2 and the known-hosts HMAC). Ciphers
# that need the legacy provider are left out, so libssh2 does not offer them.
# no-autoload-config: a static Windows exe must not read an openssl.cnf from a
# directory that an ordinary user may be able to create.
openssl_opts=(no-shared no-tests no-module no-engine no-dso no-autoload-config
  no-camellia no-idea no-seed no-whirlpool no-aria no-sm2 no-sm3 no-sm4
  no-rc2 no-rc4 no-rc5 no-bf no-cast no-md4 no-mdc2 no-srp no-comp
  no-ec2m no-ocsp no-ts no-cms no-ct -Os)
ssh_cmake_opts=(-DCRYPTO_BACKEND=OpenSSL -DOPENSSL_USE_STATIC_LIBS=ON -DENABLE_ZLIB_COMPRESSION=OFF
  -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF)
yaml_cmake_opts=(-DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
cc_ver=$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)
recipe=4

key_text="recipe=$recipe gcc=$cc_ver libyaml=$yaml_ver openssl=$ssl_ver libssh2=$ssh_ver
openssl: ${openssl_opts[*]}
libssh2: ${ssh_cmake_opts[*]} with the Debian patch series
libyaml: ${yaml_cmake_opts[*]}"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix="$cache_root/$key"

if [ -f "$prefix/.complete" ]; then
  log "cached: $prefix"
  printf '%s\n' "$prefix"
  exit 0
fi

log "building libyaml $yaml_ver, openssl $ssl_ver, libssh2 $ssh_ver into $prefix"
# The work folder is kept when a step fails, and a later run of the same key
# goes on after the last library that was finished.
mkdir -p "$cache_root"
work="$cache_root/.build-$key"
stage="$work/prefix"
# One build per key at a time; a run that waited may find it finished.
exec 9>"$cache_root/.lock-$key"
flock 9
if [ -f "$prefix/.complete" ]; then
  printf '%s\n' "$prefix"
  exit 0
fi
mkdir -p "$stage"

# ---------------------------------------------------------------- builds
build_libyaml() {
  local dl
  dl=$(fetch_src libyaml "$yaml_ver" "$work/dl-libyaml" "libyaml_*.orig.tar.*")
  unpack "$(pick "$dl" "libyaml_*.orig.tar.*")" "$work/libyaml"
  cmake -S "$work/libyaml" -B "$work/libyaml/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$stage" "${yaml_cmake_opts[@]}" >/dev/null
  cmake --build "$work/libyaml/build" -j "$jobs" >/dev/null
  cmake --install "$work/libyaml/build" >/dev/null
}

build_openssl() {
  local dl
  dl=$(fetch_src openssl "$ssl_ver" "$work/dl-openssl" "openssl_*.orig.tar.gz")
  unpack "$(pick "$dl" "openssl_*.orig.tar.gz")" "$work/openssl"
  (
    cd "$work/openssl"
    ./Configure mingw64 --cross-compile-prefix=x86_64-w64-mingw32- CC=gcc-posix CXX=g++-posix \
      --prefix="$stage" --libdir=lib "${openssl_opts[@]}" >/dev/null
    make -s -j "$jobs" build_libs >/dev/null 2>"$work/openssl.log" || { tail -40 "$work/openssl.log" >&2; exit 1; }
    make -s install_dev >/dev/null
  )
}

build_libssh2() {
  prepare_libssh2 "$ssh_ver" "$work/dl-libssh2" "$work/libssh2"
  cmake -S "$work/libssh2" -B "$work/libssh2/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=ON \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DTARNWICK_WINDOWS_DEPS="$stage" \
    -DCMAKE_INSTALL_PREFIX="$stage" "${ssh_cmake_opts[@]}" >/dev/null
  cmake --build "$work/libssh2/build" -j "$jobs" >/dev/null
  cmake --install "$work/libssh2/build" >/dev/null
}

# Each library once; a finished one is skipped when a later step failed and
# the script runs again.
for lib in libyaml openssl libssh2; do
  if [ -f "$work/$lib.done" ]; then
    log "$lib: already built"
    continue
  fi
  log "$lib: building"
  rm -rf "$work/$lib" "$work/$lib-debian" "$work/dl-$lib"
  "build_$lib"
  rm -rf "$work/$lib" "$work/$lib-debian" "$work/dl-$lib"
  touch "$work/$lib.done"
done

for f in include/yaml.h include/libssh2.h include/openssl/evp.h lib/libyaml.a lib/libssh2.a lib/libcrypto.a; do
  [ -f "$stage/$f" ] || die "missing $f after the build"
done
printf '%s\n' "$key_text" >"$stage/BUILD-INFO"
touch "$stage/.complete"

# Another run may have finished the same key meanwhile; either copy is good.
if [ -d "$prefix" ]; then rm -rf "$prefix"; fi
mv "$stage" "$prefix"
rm -rf "$work" "$cache_root/.lock-$key"
log "done: $prefix"
printf '%s\n' "$prefix"
