#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, only when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  libyaml-dev libssh2-1-dev libssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  openssh-server openssh-client
  python3 python3-yaml python3-jsonschema coreutils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
