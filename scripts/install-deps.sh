#!/usr/bin/env bash
# Installs the Debian packages that building needs, only when missing, then
# builds the libssh2 that the program links, once (scripts/build-libssh2.sh
# keeps it in a cache).
#
#   scripts/install-deps.sh            building the program (and the demo)
#   scripts/install-deps.sh test       ... and what the tests need
#   scripts/install-deps.sh fuzz       ... and clang with libFuzzer
#   scripts/install-deps.sh bench      ... and the benchmark tools and peers
#   scripts/install-deps.sh bench-build ... and only what building the benchmarks needs
#   scripts/install-deps.sh format     ... and clang-format for the layout
#   scripts/install-deps.sh lint       ... and clang-tidy for the static checks (make lint)
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libyaml-dev libssl-dev patch xz-utils
  coreutils
)
for group in "$@"; do
  case $group in
    # A real sshd and ssh-agent on loopback (the server is started by the
    # tests themselves, on a free port), paramiko for the SSH servers that
    # misbehave on purpose, the schema check, zsh for the
    # completion tests. The docker tests start their own daemon and build
    # their image from busybox; Debian's docker.io would replace an
    # installed docker-ce. clang-format checks the layout of the source.
    test)
      packages+=(googletest libgtest-dev libgmock-dev openssh-server openssh-client)
      packages+=(python3 python3-yaml python3-jsonschema python3-paramiko zsh busybox-static clang-format)
      dpkg-query -W -f='${Status}' docker-ce 2>/dev/null | grep -q "install ok installed" || packages+=(docker.io) ;;
    fuzz) packages+=(clang libclang-rt-14-dev) ;;
    bench-build) packages+=(libbenchmark-dev) ;;
    format) packages+=(clang-format) ;;
    lint) packages+=(clang-tidy) ;;
    # The peers: make, Go (whose text/template the templates race), and just,
    # which npm fetches.
    bench)
      packages+=(hyperfine time make libbenchmark-dev golang-go)
      # A node from elsewhere may bring its own npm, which Debian's conflicts with.
      command -v npm > /dev/null || packages+=(nodejs npm) ;;
    *) echo "unknown group: $group" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

bash "$(dirname "${BASH_SOURCE[0]}")/build-libssh2.sh" > /dev/null
