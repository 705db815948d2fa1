#!/usr/bin/env bash
# Installs what Wirelark needs from Debian packages:
#   setup.sh            everything to build, test, fuzz and package it
#   setup.sh --program  only what building the program needs
#   setup.sh --bench    only what the benchmarks need besides the build
#   setup.sh NAME...    just the packages named
# Idempotent: when every package is present it only checks and returns.
set -euo pipefail

program_packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools libgl-dev
  # The regular expressions of rules and expects.
  libre2-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  desktop-file-utils python3
  # The fuzzers and the sanitizer runtime; the linter CI runs.
  clang libclang-rt-dev clang-tidy
  # Readers of the capture files in the tests and the capture fuzzer.
  libpcap-dev tshark
  # The package and the documents it carries.
  lintian appstream dpkg-dev file man-db groff-base
  # The compiler cache CI builds through.
  ccache
  # Load for the repeated runs of the suite, and network namespaces.
  stress-ng iproute2
  # The font whose measures the dialog geometry tests state.
  fonts-dejavu-core
)
# What only the benchmarks use: flood_bench measures socat beside Wirelark.
bench_packages=(
  socat
)
if (($# == 0)); then
  packages=("${program_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}")
elif [[ $1 == --program ]]; then
  packages=("${program_packages[@]}")
elif [[ $1 == --bench ]]; then
  packages=("${bench_packages[@]}")
else
  packages=("$@")
fi

# One query for all of them: the check runs before every build.
declare -A installed=()
while read -r package status; do
  if [[ $status == "install ok installed" ]]; then
    installed[$package]=1
  fi
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)

missing=()
for package in "${packages[@]}"; do
  if [[ -z ${installed[$package]:-} ]]; then
    missing+=("$package")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

sudo=()
if [[ $(id -u) -ne 0 ]]; then
  sudo=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
# wireshark-common asks whether ordinary users may capture; answer no ahead
# of time so that the install never stops to ask.
echo "wireshark-common wireshark-common/install-setuid boolean false" | "${sudo[@]}" debconf-set-selections
# Another installation may hold the package database for a while.
apt_options=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${apt_options[@]}" update -qq
"${sudo[@]}" apt-get "${apt_options[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
