#!/usr/bin/env bash
# Installs the Debian packages the service, its tests, fuzz targets and
# benchmarks need. Idempotent: only what is missing is installed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config git
  clang libclang-rt-14-dev llvm lld
  libevent-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libsimdjson-dev
  libcpp-httplib-dev libwebsockets-dev libcurl4-openssl-dev libssl-dev
  zlib1g-dev uuid-dev libcli11-dev
  libfreetype-dev libpng-dev libjpeg-dev fonts-dejavu-core fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
  zip unzip procps
  iproute2 util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
