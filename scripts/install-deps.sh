#!/usr/bin/env bash
# Installs the Debian packages the build needs that this machine lacks: the
# Linux build's, and the Windows build's (the mingw-w64 cross compilers, Wine
# with its 32-bit part, and what building SQLite and libsodium from Debian's
# source packages takes), and procps, whose ps and pgrep a console test of
# the Windows host uses. Other helpers may run this at the same time, so
# apt waits for the package lock instead of failing.
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config binutils libboost-dev libsodium-dev libsqlite3-dev
          libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-dev tzdata
          g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-i686-dev binutils-mingw-w64-i686
          wine wine32:i386 dpkg-dev make tcl autoconf automake libtool chromium procps)
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_options=(-o DPkg::Lock::Timeout=900)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

# Node.js and npm for the browser tests; a Node.js from elsewhere that
# brings its own npm is kept (Debian's npm would conflict with it).
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    missing+=(nodejs npm)
fi

# Wine's 32-bit part is an i386 package.
update=false
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    update=true
fi

# apt-get source needs a deb-src entry for Debian's own archive: the same
# archive and release as the machine's first deb entry for Debian.
source_list=/etc/apt/sources.list.d/halvex-deb-src.sources
if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    uri=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
          sed -nE 's/^deb (\[[^]]*\] )?([^ ]+).*/\2/p; s/^URIs: *([^ ]+).*/\1/p' |
          grep -vE 'security|updates' | head -n 1 || true)
    if [ -z "$uri" ] || [ -z "$codename" ]; then
        echo "cannot tell which Debian archive to fetch source packages from" >&2
        exit 1
    fi
    printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$uri" "$codename" | $sudo tee "$source_list" >/dev/null
    update=true
fi

[ ${#missing[@]} -eq 0 ] && [ "$update" = false ] && exit 0
$sudo apt-get "${apt_options[@]}" update -qq
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
DEBIAN_FRONTEND=noninteractive $sudo apt-get "${apt_options[@]}" install -y -qq "${missing[@]}" >&2
