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
  chromium
)

kel_install_deps() {
  local missing=()
  for p in "${kel_packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  # Node.js with npm for the browser tests: Debian's, unless one is installed.
  command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
  if ((${#missing[@]})); then
    echo "installing: ${missing[*]}" >&2
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
  kel_install_browser_test_deps
}

# The pinned playwright-core of the kel-lic ui browser tests, which drives
# the system's chromium (no browser download); again only when the lock file
# changed since the last install.
kel_install_browser_test_deps() {
  local dir
  dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/ui" && pwd)"
  if ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.kel-installed-lock"; then
    (cd "$dir" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
    cp "$dir/package-lock.json" "$dir/node_modules/.kel-installed-lock"
  fi
}
