#!/usr/bin/env bash
# Installs with apt-get the Debian packages that building and testing need
# and that this machine lacks.
set -euo pipefail

packages=(g++ cmake make pkg-config libgtest-dev zlib1g-dev libdeflate-dev libssl-dev libtiff-dev libtiff-tools libjpeg-dev
          qpdf poppler-utils poppler-data mupdf-tools jbig2dec libjpeg-turbo-progs python3)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
