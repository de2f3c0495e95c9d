#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build (libyaml, OpenSSL's
# libcrypto, libssh2) from Debian's source packages into a cache directory and
# prints that directory (the install prefix) on standard output. A prefix that
# is already complete is reused; the key names the three source versions, the
# compiler and the build options, so a change of any of them builds anew.
#
# Installs the cross compiler, Wine and GoogleTest's sources first when they
# are missing.
#
# Environment:
#   TARNWICK_WINDOWS_DEPS_CACHE  cache root (default $HOME/.cache/tarnwick-windows-deps)
#   JOBS                         parallel compile jobs (default: number of CPUs)
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
toolchain="$here/cmake/mingw-w64-x86_64.cmake"
cache_root=${TARNWICK_WINDOWS_DEPS_CACHE:-${HOME}/.cache/tarnwick-windows-deps}
jobs=${JOBS:-$(nproc)}

log() { printf '[windows-deps] %s\n' "$*" >&2; }
die() { log "error: $*"; exit 1; }

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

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

# Source packages need deb-src entries; copy the deb entries of the Debian
# sources file when none exist yet.
# grep reads to the end: with -q it would stop at the first match, and with
# pipefail the writer's broken pipe would count as no index.
have_src_index() { apt-cache showsrc libyaml 2>/dev/null | grep '^Package: libyaml$' >/dev/null; }
if ! have_src_index; then
  src_file=/etc/apt/sources.list.d/tarnwick-deb-src.sources
  if [ ! -e "$src_file" ]; then
    if [ -f /etc/apt/sources.list.d/debian.sources ]; then
      log "adding deb-src entries ($src_file)"
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
        sudo_if_needed tee "$src_file" >/dev/null
    elif [ -f /etc/apt/sources.list ]; then
      log "adding deb-src entries (/etc/apt/sources.list.d/tarnwick-deb-src.list)"
      sed -n 's/^deb /deb-src /p' /etc/apt/sources.list |
        sudo_if_needed tee /etc/apt/sources.list.d/tarnwick-deb-src.list >/dev/null
    else
      die "no apt sources found to derive deb-src entries from"
    fi
  fi
  sudo_if_needed apt-get update -qq >&2
  have_src_index || die "apt-cache showsrc finds no source packages"
fi

# ---------------------------------------------------------------- versions
# The newest version of a source package that the apt sources offer.
src_version() {
  local best="" v
  while read -r v; do
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done < <(apt-cache showsrc "$1" | awk -v p="$1" '/^Package: /{ok=($2==p)} ok&&/^Version: /{print $2}')
  [ -n "$best" ] || die "no source package $1"
  printf '%s\n' "$best"
}

yaml_ver=$(src_version libyaml)
ssl_ver=$(src_version openssl)
ssh_ver=$(src_version libssh2)

# Only libcrypto is used (through libssh2 and the known-hosts HMAC). Ciphers
# that need the legacy provider are left out, so libssh2 does not offer them.
# no-autoload-config: a static Windows exe must not read an openssl.cnf from a
# directory that an ordinary user may be able to create.
openssl_opts=(no-shared no-tests no-module no-engine no-dso no-autoload-config
  no-camellia no-idea no-seed no-whirlpool no-aria no-sm2 no-sm3 no-sm4
  no-rc2 no-rc4 no-rc5 no-bf no-cast no-md4 no-mdc2 no-srp no-comp
  no-ec2m no-ocsp no-ts no-cms no-ct -Os)
# Debian's security fixes for libssh2 1.10.
ssh_patches=(0005 0006 0007 0008 0009 0010)
# The probe for AES-CTR fails to link a static libcrypto without ws2_32 and
# would silently choose a slower fallback; it is present in OpenSSL 3.
ssh_cmake_opts=(-DCRYPTO_BACKEND=OpenSSL -DOPENSSL_USE_STATIC_LIBS=ON -DENABLE_ZLIB_COMPRESSION=OFF
  -DHAVE_EVP_AES_128_CTR=1 -DBUILD_SHARED_LIBS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF)
yaml_cmake_opts=(-DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF)
cc_ver=$(x86_64-w64-mingw32-gcc-posix -dumpfullversion)
recipe=3

key_text="recipe=$recipe gcc=$cc_ver libyaml=$yaml_ver openssl=$ssl_ver libssh2=$ssh_ver
openssl: ${openssl_opts[*]}
libssh2: ${ssh_cmake_opts[*]} patches ${ssh_patches[*]}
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

# ---------------------------------------------------------------- sources
# Downloads the tarballs of one source package and checks each against the
# SHA256 sums that apt's (signed) source index lists. apt-get's exit status is
# not trusted: on some mirrors the .dsc and Debian tarball of a security update
# are missing although the upstream tarball arrives. Arguments after the
# version name the tarballs that must be there (glob patterns).
fetch_src() {
  local pkg=$1 ver=$2 dir="$work/dl-$1"
  shift 2
  mkdir -p "$dir"
  (cd "$dir" && apt-get source --download-only -qq "$pkg=$ver" >/dev/null 2>&1) || true
  local sums
  sums=$(apt-cache showsrc "$pkg" | awk -v p="$pkg" -v v="$ver" '
    /^Package: /{pk=$2} /^Version: /{ve=$2}
    /^[^ ]/{insum=($1=="Checksums-Sha256:")}
    /^ / && insum && pk==p && ve==v {print $1, $3}' | sort -u)
  [ -n "$sums" ] || die "no checksums for $pkg $ver"
  local sum file
  while read -r sum file; do
    [ -f "$dir/$file" ] || continue
    echo "$sum  $dir/$file" | sha256sum -c --quiet - >&2 || die "$pkg: checksum mismatch for $file"
    mkdir -p "$dir/.ok" && touch "$dir/.ok/$file"
  done <<<"$sums"
  local want
  for want in "$@"; do
    [ -n "$(pick "$dir" "$want")" ] || die "$pkg $ver: no verified $want"
  done
  printf '%s\n' "$dir"
}

# The verified tarball of a download directory that matches a glob pattern.
pick() {
  local f
  for f in "$1"/.ok/$2; do
    case $f in *.asc) continue ;; esac
    [ -e "$f" ] && { printf '%s\n' "$1/${f##*/}"; return; }
  done
}

unpack() { # tarball destination
  mkdir -p "$2"
  tar -xf "$1" -C "$2" --strip-components=1
}

# ---------------------------------------------------------------- builds
build_libyaml() {
  local dl
  dl=$(fetch_src libyaml "$yaml_ver" "libyaml_*.orig.tar.*")
  unpack "$(pick "$dl" "libyaml_*.orig.tar.*")" "$work/libyaml"
  cmake -S "$work/libyaml" -B "$work/libyaml/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$stage" "${yaml_cmake_opts[@]}" >/dev/null
  cmake --build "$work/libyaml/build" -j "$jobs" >/dev/null
  cmake --install "$work/libyaml/build" >/dev/null
}

build_openssl() {
  local dl
  dl=$(fetch_src openssl "$ssl_ver" "openssl_*.orig.tar.gz")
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
  local dl n p
  dl=$(fetch_src libssh2 "$ssh_ver" "libssh2_*.orig.tar.gz" "libssh2_*.debian.tar.*")
  unpack "$(pick "$dl" "libssh2_*.orig.tar.gz")" "$work/libssh2"
  mkdir -p "$work/libssh2-debian"
  tar -xf "$(pick "$dl" "libssh2_*.debian.tar.*")" -C "$work/libssh2-debian"
  for n in "${ssh_patches[@]}"; do
    p=$(ls "$work"/libssh2-debian/debian/patches/"$n"-*.patch 2>/dev/null | head -1)
    [ -n "$p" ] || die "libssh2: Debian patch $n not found"
    log "libssh2: applying $(basename "$p")"
    patch -d "$work/libssh2" -p1 -s <"$p" >&2
  done
  cmake -S "$work/libssh2" -B "$work/libssh2/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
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
