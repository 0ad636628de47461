#!/usr/bin/env bash
# Installs every Debian and npm package that the build, the program and the tests need.
# Idempotent: does nothing when everything is present.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    build-essential cmake pkg-config ccache git python3
    juce-modules-source libcurl4-openssl-dev libsodium-dev libssl-dev
    libfreetype-dev libfontconfig-dev libpng-dev libjpeg-dev
    libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxext-dev libxcomposite-dev
    libwebkit2gtk-4.1-dev libgtk-3-dev
    libarchive-tools xorriso libcap2-bin
    libgtest-dev libgmock-dev libbenchmark-dev
    xvfb xauth xdotool
    nodejs chromium
    curl openssl procps
    fuse3 python3-fusepy
)

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

# nodejs brings npm with it on this machine kind; fall back to Debian's npm otherwise.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page test tooling (drives Debian's Chromium; never downloads a browser).
if [[ -f tests/page/package.json ]]; then
    if [[ ! -d tests/page/node_modules ]] || [[ tests/page/package-lock.json -nt tests/page/node_modules ]]; then
        (cd tests/page && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --loglevel=error)
    fi
fi
