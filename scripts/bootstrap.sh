#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, for Linux, the Python package and the
# Windows cross builds (i686 and x86-64; MinGW-w64, and clang with the Microsoft C++ ABI) tested
# under Wine. Does nothing (quickly) when all are present; without root it prints the command that
# would install the missing ones.
set -euo pipefail

required=(
    cmake ninja-build g++ clang clang-format libclang-rt-14-dev
    libgtest-dev googletest
    # The tool's PNG files.
    libpng-dev
    g++-mingw-w64-i686-posix wine wine32:i386
    # 64-bit Windows: MinGW-w64 for x86-64 and 64-bit Wine.
    g++-mingw-w64-x86-64-posix wine64
    # The Windows build with the Microsoft C++ ABI: lld-link, llvm-dlltool and friends, Wine's C
    # runtime headers, libc++'s headers.
    lld llvm libwine-dev libc++-14-dev libc++abi-14-dev
    # The Python package: its extension, numpy, Pillow and pytest.
    python3-dev pybind11-dev python3-numpy python3-pil python3-pytest python3-pip python3-venv
)
# The benchmark suite (bench/) and the codecs it compares with; the build works without any of them
# and says which are missing.
optional=(valgrind libbenchmark-dev libspng-dev libwebp-dev libqoi-dev libcharls-dev libjxl-dev zlib1g-dev
    libdeflate-dev libzstd-dev liblz4-dev)

installed() {
    [[ "$(dpkg-query -W -f='${db:Status-Abbrev}' "$1" 2>/dev/null)" == ii* ]]
}

missing_of() {
    local package
    for package in "$@"; do
        installed "$package" || echo "$package"
    done
}

mapfile -t missing < <(missing_of "${required[@]}")
mapfile -t missing_optional < <(missing_of "${optional[@]}")
if ((${#missing[@]} == 0 && ${#missing_optional[@]} == 0)); then
    exit 0
fi

# wine32 comes from the i386 architecture.
add_i386=""
if [[ " ${missing[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    add_i386="dpkg --add-architecture i386 && "
fi
install="apt-get install -y --no-install-recommends"

if ((EUID != 0)); then
    echo "bootstrap: missing packages: ${missing[*]} ${missing_optional[*]}" >&2
    echo "bootstrap: install them with:" >&2
    echo "  sudo sh -c '${add_i386}apt-get update && $install ${missing[*]} ${missing_optional[*]}'" >&2
    ((${#missing[@]} == 0)) # optional ones alone do not stop the build
    exit
fi

echo "bootstrap: installing ${missing[*]} ${missing_optional[*]}"
export DEBIAN_FRONTEND=noninteractive
[[ -n "$add_i386" ]] && dpkg --add-architecture i386
apt-get -o Acquire::Retries=3 update -qq
if ((${#missing[@]} > 0)); then
    apt-get -o Acquire::Retries=3 install -y -qq --no-install-recommends "${missing[@]}"
fi
if ((${#missing_optional[@]} > 0)); then
    apt-get -o Acquire::Retries=3 install -y -qq --no-install-recommends "${missing_optional[@]}" ||
        echo "bootstrap: optional packages not installed: ${missing_optional[*]}" >&2
fi
