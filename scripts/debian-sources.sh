# Sourced by the scripts that build libraries from Debian's source packages
# (build-libssh2.sh, build-windows-deps.sh). Expects log and die to be defined.
#
# Source packages come from two suites: the host's own release (libyaml and
# OpenSSL for the Windows build) and trixie, whose libssh2 1.11.1 is the one
# both builds link. The deb-src entries are added once, beside the deb
# entries of the Debian sources file, and take the same mirror and keyring.

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

host_codename() {
  local c
  c=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [ -n "$c" ] || die "cannot tell the Debian release from /etc/os-release"
  printf '%s\n' "$c"
}

# The source versions of a package that the apt sources offer in the suites
# of one release (base suite, -updates and -security), one a line.
suite_versions() { # package codename
  apt-cache madison "$1" 2>/dev/null |
    awk -F'|' -v p="$1" -v s="$2" '
      { gsub(/^ +| +$/, "", $1); gsub(/^ +| +$/, "", $2) }
      $1 == p && $3 ~ / Sources *$/ && $3 ~ (" " s "(-[a-z]+)?/") { print $2 }'
}

# The newest of those versions that starts with prefix (any when empty);
# nothing when there is none.
newest_version() { # package codename [prefix]
  local best="" v
  while read -r v; do
    case $v in "${3:-}"*) ;; *) continue ;; esac
    if [ -z "$best" ] || dpkg --compare-versions "$v" gt "$best"; then best=$v; fi
  done < <(suite_versions "$1" "$2")
  [ -z "$best" ] || printf '%s\n' "$best"
}

src_version() { # package codename [prefix]
  local v
  v=$(newest_version "$@")
  [ -n "$v" ] || die "no source package $1${3:+ $3*} in $2 (deb-src entries missing or apt-get update failed?)"
  printf '%s\n' "$v"
}

# The first archive URI of the Debian sources file (not the security one).
debian_mirror() {
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' \
      /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /:\/\// && $i !~ /security/) { print $i; exit } }' \
      /etc/apt/sources.list)
  fi
  printf '%s\n' "${uri:-http://deb.debian.org/debian}"
}

# Adds the deb-src entries that are missing, then updates apt's index once.
# Arguments: the suites needed, "host" (the host's own release, entries
# copied from its deb entries) and/or "trixie".
ensure_deb_src() {
  local want changed=0 host
  host=$(host_codename)
  for want in "$@"; do
    case $want in
      host)
        [ -z "$(suite_versions libyaml "$host")" ] || continue
        add_host_deb_src ;;
      trixie)
        [ -z "$(suite_versions libssh2 trixie)" ] || continue
        add_trixie_deb_src ;;
      *) die "unknown suite $want" ;;
    esac
    changed=1
  done
  if [ "$changed" = 1 ]; then
    sudo_if_needed apt-get update -qq >&2
  fi
}

add_host_deb_src() {
  local file=/etc/apt/sources.list.d/tarnwick-deb-src
  if [ -e "$file.sources" ] || [ -e "$file.list" ]; then return; fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    log "adding deb-src entries ($file.sources)"
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources |
      sudo_if_needed tee "$file.sources" >/dev/null
  elif [ -f /etc/apt/sources.list ]; then
    log "adding deb-src entries ($file.list)"
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list | sudo_if_needed tee "$file.list" >/dev/null
  else
    die "no apt sources found to derive deb-src entries from"
  fi
}

add_trixie_deb_src() {
  local file=/etc/apt/sources.list.d/tarnwick-trixie-src.sources
  [ ! -e "$file" ] || return 0
  log "adding deb-src entries for trixie ($file)"
  printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: %s\n' \
    "$(debian_mirror)" /usr/share/keyrings/debian-archive-keyring.gpg | sudo_if_needed tee "$file" >/dev/null
}

# Downloads the tarballs of one source package into dir and checks each
# against the SHA256 sums that apt's (signed) source index lists. apt-get's
# exit status is not trusted: on some mirrors the .dsc and Debian tarball of a
# security update are missing although the upstream tarball arrives.
# Arguments after the directory name the tarballs that must be there (glob
# patterns). Prints the directory.
fetch_src() { # package version dir pattern...
  local pkg=$1 ver=$2 dir=$3
  shift 3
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

# libssh2's sources with the patches that Debian applies (its security fixes
# among them), unpacked into dest.
prepare_libssh2() { # version download-dir dest
  local dl p debian
  dl=$(fetch_src libssh2 "$1" "$2" "libssh2_*.orig.tar.gz" "libssh2_*.debian.tar.*")
  rm -rf "$3"
  unpack "$(pick "$dl" "libssh2_*.orig.tar.gz")" "$3"
  debian="$2/debian-tree"
  rm -rf "$debian" && mkdir -p "$debian"
  tar -xf "$(pick "$dl" "libssh2_*.debian.tar.*")" -C "$debian"
  [ -f "$debian/debian/patches/series" ] || die "libssh2 $1: no patch series"
  while read -r p; do
    case $p in "" | "#"*) continue ;; esac
    p=${p%% *}
    [ -f "$debian/debian/patches/$p" ] || die "libssh2 $1: patch $p not found"
    patch -d "$3" -p1 -s --forward <"$debian/debian/patches/$p" >&2 || die "libssh2 $1: patch $p does not apply"
  done <"$debian/debian/patches/series"
}
