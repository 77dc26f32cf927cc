#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests and the
# tools need and this machine lacks. Safe to run again.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsleef-dev libopenblas-dev liblapacke-dev libcli11-dev
  libopenmpi-dev openmpi-bin libslepc-complex3.18-dev
  clang libclang-rt-dev libomp-dev valgrind
  python3 python3-numpy python3-matplotlib
  python3-dev pybind11-dev python3-pybind11 python3-h5py python3-pytest python3-venv
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
