#!/usr/bin/env bash
# Installs the Debian packages the service, its tests, fuzz targets and
# benchmarks need. Idempotent: only what is missing is installed. Run as
# root, or as a user with sudo; without either it names the packages to
# install and stops.
set -euo pipefail

# Libraries, headers, fonts and the compilers' runtime parts.
PACKAGES=(
  build-essential libclang-rt-14-dev
  libevent-dev libspdlog-dev libfmt-dev nlohmann-json3-dev libsimdjson-dev
  libcpp-httplib-dev libwebsockets-dev libcurl4-openssl-dev libssl-dev
  zlib1g-dev uuid-dev libcli11-dev
  libfreetype-dev libpng-dev libjpeg-dev fonts-dejavu-core fonts-wqy-microhei
  libgtest-dev libgmock-dev libbenchmark-dev
  libjemalloc-dev
  procps
)

# Every program that scripts/, the build, the tests and the benchmarks run,
# as program:package (socat and taskset: the README's serial-line and
# benchmark commands). scripts/check_install_deps.py (a test) fails when one
# of them runs a program that is not listed here (shell builtins aside).
PROGRAMS=(
  bash:bash sh:dash
  cmake:cmake ctest:cmake ninja:ninja-build ccache:ccache pkg-config:pkgconf git:git
  gcc:gcc g++:g++ clang:clang clang++:clang ld.lld:lld llvm-symbolizer:llvm nm:binutils
  python3:python3
  zip:zip unzip:unzip
  ip:iproute2 unshare:util-linux taskset:util-linux setsid:util-linux socat:socat
  dpkg-query:dpkg apt-get:apt
  grep:grep find:findutils awk:mawk sed:sed
  basename:coreutils cat:coreutils cp:coreutils cut:coreutils date:coreutils dirname:coreutils
  env:coreutils head:coreutils id:coreutils ls:coreutils mkdir:coreutils mktemp:coreutils
  nice:coreutils nproc:coreutils rm:coreutils sort:coreutils tail:coreutils touch:coreutils
  tee:coreutils timeout:coreutils wc:coreutils sleep:coreutils
)
for entry in "${PROGRAMS[@]}"; do
  PACKAGES+=("${entry#*:}")
done

# One query for all: a package dpkg does not know is missing too.
installed=" $(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  grep ' install ok installed$' | while read -r name _; do printf '%s ' "${name%%:*}"; done || true)"
missing=()
for p in $(printf '%s\n' "${PACKAGES[@]}" | sort -u); do
  case "$installed" in *" $p "*) ;; *) missing+=("$p") ;; esac
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps: not root and no sudo: as root run apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
