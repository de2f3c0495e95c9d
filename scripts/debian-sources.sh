# Sourced by the scripts that build libraries from Debian's source packages
# (build-libssh2.sh, build-windows-deps.sh). Expects log and die to be defined.
#
# Source packages come from two suites: the host's own release (libyaml and
# OpenSSL for the Windows build) and trixie, whose libssh2 1.11.1 is the one
# both builds link. The machine's apt configuration is only read, never
# changed: the deb-src entries, their indexes and apt's caches live in a
# private tree (TARNWICK_APT_DIR, by default apt/ in the cache folder), and
# every apt call that reads source packages goes through apt_src/apt_cache_src
# with options that point apt there. The entries keep the signed-index checks
# of the machine's own: Signed-By the Debian archive keyring (or the keys the
# host's entries name), never [trusted=yes].

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

apt_dir=${TARNWICK_APT_DIR:-${TARNWICK_DEPS_CACHE:-${HOME}/.cache/tarnwick}/apt}
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  # The tree belongs to whoever runs this; apt's download user (_apt) may not
  # even reach it (root's home), and would only make apt say so.
  -o "APT::Sandbox::User=$(id -un)"
)
apt_src() { apt-get "${apt_opts[@]}" "$@"; }
apt_cache_src() { apt-cache "${apt_opts[@]}" "$@"; }

host_codename() {
  local c
  c=$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")
  [ -n "$c" ] || die "cannot tell the Debian release from /etc/os-release"
  printf '%s\n' "$c"
}

# The source versions of a package that the private index offers in the
# suites of one release (base suite, -updates and -security), one a line.
# Without any there, the machine's own index is read: a machine whose
# sources hold deb-src entries (those of earlier versions of these scripts)
# keeps finding its cached builds when the private index cannot be fetched.
suite_versions() { # package codename
  local v
  v=$(private_suite_versions "$1" "$2")
  [ -n "$v" ] || v=$(apt-cache madison "$1" 2>/dev/null | madison_versions "$1" "$2")
  [ -z "$v" ] || printf '%s\n' "$v"
}

private_suite_versions() { # package codename
  [ ! -d "$apt_dir/lists" ] || apt_cache_src madison "$1" 2>/dev/null | madison_versions "$1" "$2"
}

madison_versions() { # package codename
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
  [ -n "$v" ] || die "no source package $1${3:+ $3*} in $2 (is the index in $apt_dir/lists current? apt-get update failed?)"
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

# Writes the private deb-src entries that are missing, then updates the
# private index when an entry is new, a suite's versions are missing from it,
# or it is more than a week old (a new Debian revision of a source brings its
# security fixes). A refresh that fails keeps an index that has the versions.
# Arguments: the suites needed, "host" (the host's own release, entries
# copied from its deb entries) and/or "trixie".
ensure_deb_src() {
  local want update=0
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  [ -e "$apt_dir/sources.list" ] || : >"$apt_dir/sources.list"
  for want in "$@"; do
    case $want in
      host) write_host_deb_src || update=1 ;;
      trixie) write_trixie_deb_src || update=1 ;;
      *) die "unknown suite $want" ;;
    esac
    [ -n "$(private_suite_versions "$(suite_probe "$want")" "$(suite_name "$want")")" ] || update=1
  done
  # Our own stamp: apt dates the index files by the server's clock.
  if [ -z "$(find "$apt_dir/.updated" -mtime -7 2>/dev/null)" ]; then update=1; fi
  [ "$update" = 1 ] || return 0
  note_old_entries
  log "updating the source index in $apt_dir"
  # One update at a time per tree; apt would refuse a second one.
  if (flock 8 && apt_src update -qq >&2) 8>"$apt_dir/.lock"; then
    touch "$apt_dir/.updated"
  else
    log "warning: apt-get update of $apt_dir failed; using the index as it is"
  fi
}

# A package each suite is known to hold, and the suite's code name.
suite_probe() { case $1 in host) echo libyaml ;; trixie) echo libssh2 ;; esac; }
suite_name() { case $1 in host) host_codename ;; trixie) echo trixie ;; esac; }

# Each returns 0 when its file was there already.
write_host_deb_src() {
  local file=$apt_dir/sources.list.d/host
  if [ -e "$file.sources" ] || [ -e "$file.list" ]; then return 0; fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources >"$file.sources.new"
    mv "$file.sources.new" "$file.sources"
  elif [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$file.list.new"
    mv "$file.list.new" "$file.list"
  else
    die "no apt sources found to derive deb-src entries from"
  fi
  return 1
}

write_trixie_deb_src() {
  local file=$apt_dir/sources.list.d/trixie.sources
  [ ! -e "$file" ] || return 0
  trixie_entry >"$file.new"
  mv "$file.new" "$file"
  return 1
}

trixie_entry() {
  printf 'Types: deb-src\nURIs: %s\nSuites: trixie\nComponents: main\nSigned-By: %s\n' \
    "$(debian_mirror)" /usr/share/keyrings/debian-archive-keyring.gpg
}

# Earlier versions of these scripts added their deb-src entries to the
# machine's own sources. Such a file is left alone (it does no harm beyond
# a larger `apt-get update`); the user is told how to remove it, only when
# it is exactly what those versions wrote.
note_old_entries() {
  local old=/etc/apt/sources.list.d/tarnwick-trixie-src.sources
  if [ -f "$old" ] && [ "$(cat "$old")" = "$(trixie_entry)" ]; then
    log "note: $old was added by an earlier version of this script and is no longer used; remove it with: sudo rm $old && sudo apt-get update"
  fi
  old=/etc/apt/sources.list.d/tarnwick-deb-src.sources
  if [ -f "$old" ] && [ -f /etc/apt/sources.list.d/debian.sources ] &&
    [ "$(cat "$old")" = "$(sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources)" ]; then
    log "note: $old was added by an earlier version of this script and is no longer used; remove it with: sudo rm $old && sudo apt-get update"
  fi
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
  (cd "$dir" && apt_src source --download-only -qq "$pkg=$ver" >/dev/null 2>&1) || true
  local sums
  sums=$(apt_cache_src showsrc "$pkg" | awk -v p="$pkg" -v v="$ver" '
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
