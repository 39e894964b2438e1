#!/bin/sh
# Installs the build tree into a temporary prefix and builds a small program
# against the installed decoder twice: through find_package(ombrel) and
# through pkg-config. Also compiles the public header alone as C++17 and C++20.
set -eu
build_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
test -f "$prefix/include/ombrel/decoder.h"
test -f "$prefix/bin/ombrel"

mkdir "$work/app"
cat > "$work/app/main.cpp" <<'CPP'
#include <ombrel/decoder.h>
#include <cstdio>
int main() {
    const unsigned char header[7] = {0x0B, 0x77, 0, 0, 0x14, 0x40, 0x40};
    int flags, rate, bit_rate;
    ombrel::decoder_state* d = ombrel::decoder_create(1);
    if (!d) return 1;
    const int length = ombrel::decoder_check_header(header, &flags, &rate, &bit_rate);
    ombrel::decoder_destroy(d);
    std::printf("%d %d %d %d\n", length, flags, rate, bit_rate);
    return length == 768 && flags == ombrel::LAYOUT_2_0 && rate == 48000 ? 0 : 1;
}
CPP
cat > "$work/app/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(consumer LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 17)
find_package(ombrel REQUIRED)
add_executable(app main.cpp)
target_link_libraries(app ombrel::decoder)
CMAKE
cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/app/build" >/dev/null
"$work/app/build/app"

PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --exists ombrel
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/app2" "$work/app/main.cpp" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs ombrel)
"$work/app2"

for std in c++17 c++20; do
    echo '#include <ombrel/decoder.h>' |
        c++ -std=$std -Wall -Wextra -Wpedantic -Werror -fsyntax-only -x c++ -I"$prefix/include" -
done
echo "install test passed"
