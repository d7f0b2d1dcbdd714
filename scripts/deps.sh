#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Sourced by scripts/test and scripts/demo; does nothing when all are present.
set -euo pipefail

kel_packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl openssl
  clang libclang-rt-dev
  libcurl4-openssl-dev libsqlite3-dev libssl-dev libcpp-httplib-dev libmicrohttpd-dev
  nlohmann-json3-dev libcli11-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  sqlite3 iproute2 util-linux
  tinyproxy openssh-server openssh-client
  postgresql libpq-dev haproxy
  systemd help2man
)

kel_install_deps() {
  local missing=()
  for p in "${kel_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
