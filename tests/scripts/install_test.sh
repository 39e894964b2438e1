#!/bin/sh
# Installs the build tree into a temporary prefix and builds a small program
# against the installed decoder twice: through find_package(ombrel) and
# through pkg-config. Also compiles the public header alone as C++17 and C++20.
# Then builds and installs the shared library from the sources without
# GoogleTest, checks that it exports the library's calls and nothing else, and
# that a program linked against it decodes exactly as one linked against the
# static library.
# usage: install_test.sh BUILD_DIR SOURCE_DIR CXX_COMPILER
set -eu
build_dir=$1
source_dir=$2
cxx=$3
for tool in pkg-config nm readelf; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed; install test skipped"
        exit 77
    fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# The calls of the public header, one per line: the only symbols the shared
# library may export (functions in namespace ombrel, matched by name).
public_calls='
decoder_block_count
decoder_check_crc
decoder_check_header
decoder_create
decoder_destroy
decoder_frame_info
decoder_frame_role
decoder_next_block
decoder_sample_buffer
decoder_set_drc
decoder_start_frame
decoder_start_programme
'

cmake --install "$build_dir" --prefix "$prefix" >/dev/null
# The public header is the only one installed.
test "$(ls "$prefix/include/ombrel")" = decoder.h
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
set(OMBREL_TARGET decoder CACHE STRING "ombrel library target to link")
find_package(ombrel REQUIRED)
add_executable(app main.cpp)
target_link_libraries(app ombrel::${OMBREL_TARGET})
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

# The shared library, from a build of its own that also shows that the
# program, the library and the install need no GoogleTest.
shared_prefix=$work/shared-prefix
cmake -S "$source_dir" -B "$work/shared-build" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DOMBREL_SHARED_LIBRARY=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON > "$work/configure.log"
grep -q 'the tests are off' "$work/configure.log"
cmake --build "$work/shared-build" -j 4 >/dev/null
test -x "$work/shared-build/ombrel"
cmake --install "$work/shared-build" --prefix "$shared_prefix" >/dev/null
library=$(ls "$shared_prefix"/lib/libombrel_decoder.so.*.*.*)

# Every call the header declares is marked for export, so that the list above
# and the header cannot drift apart unnoticed.
unmarked=$(grep -E '^[A-Za-z_].*\(' "$shared_prefix/include/ombrel/decoder.h" |
    grep -vE '^(OMBREL_API |using |inline |#)' || true)
if [ -n "$unmarked" ]; then
    echo "calls in the public header not marked OMBREL_API:" >&2
    echo "$unmarked" >&2
    exit 1
fi
echo "$public_calls" | sed '/^$/d' | sort > "$work/expected"
nm -D --defined-only --demangle "$library" |
    sed -e 's/^[0-9a-f]* [A-Za-z] //' -e 's/^ombrel::\([A-Za-z0-9_]*\)(.*/\1/' |
    sort > "$work/exported"
if ! cmp -s "$work/expected" "$work/exported"; then
    echo "the shared library's exported symbols differ from the public calls:" >&2
    diff "$work/expected" "$work/exported" >&2 || true
    exit 1
fi

cmake -S "$work/app" -B "$work/app/shared-build" -DCMAKE_PREFIX_PATH="$shared_prefix" \
    -DOMBREL_TARGET=decoder_shared >/dev/null
cmake --build "$work/app/shared-build" >/dev/null
readelf -d "$work/app/shared-build/app" | grep -q 'NEEDED.*libombrel_decoder\.so'
"$work/app/shared-build/app"

# The library example, linked once against each library, decodes a 3/2+LFE
# stream to the same bytes.
example=$source_dir/examples/decode_to_raw.cpp
stream=$source_dir/tests/data/demo_3-2lfe.ac3
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/example_static" "$example" \
    $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs ombrel)
# shellcheck disable=SC2046
c++ -std=c++17 -o "$work/example_shared" "$example" \
    $(PKG_CONFIG_PATH="$shared_prefix/lib/pkgconfig" pkg-config --cflags --libs ombrel)
readelf -d "$work/example_shared" | grep -q 'NEEDED.*libombrel_decoder\.so'
"$work/example_static" "$stream" > "$work/static.f32"
LD_LIBRARY_PATH="$shared_prefix/lib" "$work/example_shared" "$stream" > "$work/shared.f32"
test -s "$work/static.f32"
cmp "$work/static.f32" "$work/shared.f32"
echo "install test passed: $(wc -l < "$work/exported") exported calls"
