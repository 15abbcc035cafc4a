#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# check_windows_package.sh MODE BUILD WORK VERSION [ARGUMENTS...]
#
# The Windows release as a user receives it. BUILD is the windows build
# folder, WORK a scratch folder shared by the modes, VERSION the library's.
#   files OBJDUMP WINDRES DEF
#         trisolve.def names the DLL and exactly its export table;
#         trisolve.lib imports exactly those names from trisolve.dll; the
#         DLL's version resource carries VERSION; the DLL has no debug
#         information, trisolve.dll.debug has it.
#   zip   cpack makes trisolve-VERSION-win64.zip, which holds exactly the
#         files listed below; it is unpacked into WORK/unpacked.
#   mingw EMULATOR CC CXX
#         the consumer in tests/consumer, built by mingw-w64 against the
#         unpacked archive (libtrisolve.dll.a), runs under EMULATOR.
#   cmake EMULATOR TOOLCHAIN
#         the same consumer as a CMake project, configured with the mingw-w64
#         toolchain file the archive carries (the same file as TOOLCHAIN, the
#         build's) against the unpacked archive's CMake package
#         (find_package(trisolve CONFIG REQUIRED)), built, and run under
#         EMULATOR; and the package's import library for each toolchain:
#         libtrisolve.dll.a for mingw-w64, trisolve.lib for MSVC's ABI.
#   msvc  EMULATOR OBJDUMP [LINUX_BUILD]
#         tests/msvc_host.c, built the MSVC way against the unpacked
#         archive (clang for x86_64-pc-windows-msvc, lld-link, trisolve.lib)
#         and run under EMULATOR, gives the same bytes as the same program
#         built for Linux against this source's Linux library: the one in
#         LINUX_BUILD when that native build of this source holds one, else
#         one built here. Exits 77 (skipped) without clang, lld-link or
#         llvm-dlltool.
# $CMAKE and $CPACK, when set, are the cmake and cpack to use.
set -euo pipefail
mode=$1 build=$2 work=$3 version=$4
shift 4
tests=$(cd "$(dirname "$0")" && pwd)
cmake=${CMAKE:-cmake}
cpack=${CPACK:-cpack}
package=trisolve-$version-win64
unpacked=$work/unpacked/$package
fail() { echo "FAIL: $*"; exit 1; }

# The DLL goes beside each program, where Windows looks first.
beside() { cp "$unpacked/bin/trisolve.dll" "$1/"; }

case "$mode" in
files)
    objdump=$1 windres=$2 def=$3
    dll=$build/bin/trisolve.dll lib=$build/trisolve.lib
    exports=$("$objdump" -p "$dll" | awk '/^\[Ordinal\/Name Pointer\] Table/ {on = 1; next}
        on && /^[ \t]*\[ *[0-9]+\]/ {print $NF; next} on {on = 0}' | sort | xargs)
    listed=$(awk 'tolower($1) == "exports" {on = 1; next} on && NF && $1 !~ /^;/ {print $1}' "$def" | sort | xargs)
    [ -n "$exports" ] && [ "$exports" = "$listed" ] || fail "trisolve.def lists '$listed', the DLL exports '$exports'"
    grep -qx 'LIBRARY trisolve.dll' "$def" || fail "trisolve.def does not name trisolve.dll"

    # Each name: its thunk and __imp_ pointer, taken from trisolve.dll.
    imported=$(llvm-nm "$lib" 2> /dev/null | awk '$2 == "T" && $3 ~ /^__imp_/ {sub(/^__imp_/, "", $3); print $3}' | sort | xargs)
    [ "$imported" = "$exports" ] || fail "trisolve.lib imports '$imported'"
    grep -qa 'trisolve\.dll' "$lib" || fail "trisolve.lib does not name trisolve.dll"

    resource=$("$windres" -i "$dll" -O rc)
    IFS=. read -r major minor patch <<< "$version"
    grep -q "FILEVERSION $major, $minor, $patch, 0" <<< "$resource" || fail "FILEVERSION is not $version:
$resource"
    for value in "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" \
                 '"ProductName", "trisolve"' '"OriginalFilename", "trisolve.dll"' '"FileDescription"'; do
        grep -qF "VALUE $value" <<< "$resource" || fail "version resource lacks $value"
    done

    sections=$("$objdump" -h "$dll" | awk '/^ +[0-9]+ / {print $2}' | xargs)
    grep -q '\.debug_' <<< "$sections" && fail "the DLL keeps debug sections: $sections"
    grep -qw '\.gnu_debuglink' <<< "$sections" || fail "the DLL has no link to its debug file"
    "$objdump" -h "$dll.debug" | grep -q '\.debug_info' || fail "trisolve.dll.debug holds no debug information"
    echo "trisolve.def, trisolve.lib: $exports; version resource $version; debug information in trisolve.dll.debug"
    ;;
zip)
    rm -rf "$work"
    mkdir -p "$work/unpacked"
    "$cpack" --config "$build/CPackConfig.cmake" -B "$work" > "$work/cpack.log" || { cat "$work/cpack.log"; exit 1; }
    archive=$work/$package.zip
    [ -f "$archive" ] || fail "no $package.zip; cpack made: $(ls "$work")"
    contents=$(cd "$work/unpacked" && "$cmake" -E tar xvf "$archive" 2>&1 | sed 's/^x //' | grep -v '/$' | sort | xargs)
    expected=$(printf "$package/%s\n" CHANGELOG.md LICENSE README.md bin/trisolve.dll include/trisolve.h \
                   include/trisolve.hpp lib/libtrisolve.dll.a lib/trisolve.def lib/trisolve.lib \
                   lib/cmake/trisolve/trisolveConfig.cmake lib/cmake/trisolve/trisolveConfigVersion.cmake \
                   lib/cmake/trisolve/trisolveTargets.cmake lib/cmake/trisolve/trisolveTargets-release.cmake \
                   lib/cmake/trisolve/mingw-w64-x86_64.cmake lib/pkgconfig/trisolve.pc | sort | xargs)
    [ "$contents" = "$expected" ] || fail "$package.zip holds
  $contents
expected
  $expected"
    cmp "$unpacked/bin/trisolve.dll" "$build/bin/trisolve.dll" || fail "the archive's DLL is not the build's"
    echo "$package.zip: $expected"
    ;;
mingw)
    emulator=$1 cc=$2 cxx=$3
    out=$work/mingw
    rm -rf "$out"
    mkdir -p "$out"
    set -x
    "$cc" -std=c99 -pedantic -Wall -Wextra -Werror -I"$unpacked/include" \
        -DTRISOLVE_EXPECTED_VERSION="\"$version\"" "$tests/consumer/consumer.c" \
        "$unpacked/lib/libtrisolve.dll.a" -o "$out/consumer_c.exe"
    "$cxx" -std=c++11 -pedantic -Wall -Wextra -Werror -I"$unpacked/include" -static \
        "$tests/consumer/consumer.cpp" "$unpacked/lib/libtrisolve.dll.a" -o "$out/consumer_cxx.exe"
    beside "$out"
    "$emulator" "$out/consumer_c.exe"
    "$emulator" "$out/consumer_cxx.exe"
    ;;
cmake)
    emulator=$1 toolchain=$2
    out=$work/cmake
    rm -rf "$out"
    mkdir -p "$out"
    # With the toolchain file the package carries (the build's own), which
    # finds packages in the mingw-w64 sysroot only: the package's folder is
    # named.
    carried=$unpacked/lib/cmake/trisolve/mingw-w64-x86_64.cmake
    cmp "$carried" "$toolchain" || fail "the package's toolchain file is not the build's $toolchain"
    "$cmake" -S "$tests/consumer" -B "$out/build" --toolchain "$carried" -DCMAKE_BUILD_TYPE=Release \
        -Dtrisolve_DIR="$unpacked/lib/cmake/trisolve" -DTRISOLVE_EXPECTED_VERSION="$version" \
        > "$out/configure.log" || { cat "$out/configure.log"; exit 1; }
    "$cmake" --build "$out/build" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" > "$out/build.log" || { cat "$out/build.log"; exit 1; }
    grep -q "$unpacked/lib/libtrisolve.dll.a" "$out/build/CMakeFiles/consumer_c.dir/linkLibs.rsp" ||
        fail "the consumer did not link the archive's libtrisolve.dll.a"
    for program in consumer_c consumer_cxx consumer_hpp; do
        [ -f "$out/build/$program.exe" ] || fail "no $program.exe built"
        beside "$out/build"
        "$emulator" "$out/build/$program.exe"
    done

    # Which import library the package gives an MSVC-ABI consumer and a
    # mingw-w64 one (read back from the imported target; nothing is built).
    mkdir -p "$out/implib"
    cat > "$out/implib/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.16)
project(implib LANGUAGES NONE)
set(CMAKE_C_SIMULATE_ID "${SIMULATE}")
find_package(trisolve CONFIG REQUIRED)
get_target_property(implib trisolve::trisolve IMPORTED_IMPLIB_RELEASE)
file(WRITE "${CMAKE_BINARY_DIR}/implib.txt" "${implib}")
CMAKE
    for abi in MSVC:trisolve.lib GNU:libtrisolve.dll.a; do
        "$cmake" -S "$out/implib" -B "$out/implib/${abi%%:*}" -DSIMULATE="${abi%%:*}" \
            -Dtrisolve_DIR="$unpacked/lib/cmake/trisolve" > "$out/implib.log" || { cat "$out/implib.log"; exit 1; }
        implib=$(cat "$out/implib/${abi%%:*}/implib.txt")
        [ "$implib" -ef "$unpacked/lib/${abi#*:}" ] || fail "the ${abi%%:*} ABI is given $implib, not lib/${abi#*:}"
    done
    echo "find_package(trisolve) from the unpacked $package.zip: the mingw-w64 consumer built and ran; trisolve.lib for MSVC's ABI, libtrisolve.dll.a for mingw-w64"
    ;;
msvc)
    emulator=$1 objdump=$2 linux=${3:-}
    for tool in clang lld-link llvm-dlltool; do
        command -v "$tool" > /dev/null ||
            { echo "skipped: $tool not found (Debian: apt-get install clang lld llvm)"; exit 77; }
    done
    out=$work/msvc
    rm -rf "$out"
    mkdir -p "$out"
    # The three KERNEL32 functions the host declares, as an import library.
    printf 'LIBRARY KERNEL32.dll\nEXPORTS\n    ExitProcess\n    GetStdHandle\n    WriteFile\n' > "$out/kernel32.def"
    (
        set -x
        llvm-dlltool -m i386:x86-64 -d "$out/kernel32.def" -l "$out/kernel32.lib"
        clang --target=x86_64-pc-windows-msvc -ffreestanding -O2 -ffp-contract=off \
            -Wall -Wextra -Werror -I"$unpacked/include" -c "$tests/msvc_host.c" -o "$out/msvc_host.obj"
        lld-link /nologo /subsystem:console /entry:mainCRTStartup /nodefaultlib \
            /out:"$out/msvc_host.exe" "$out/msvc_host.obj" "$unpacked/lib/trisolve.lib" "$out/kernel32.lib"
    )
    imports=$("$objdump" -p "$out/msvc_host.exe" | awk '/DLL Name:/ {print $3}' | sort | xargs)
    [ "$imports" = "KERNEL32.dll trisolve.dll" ] || fail "msvc_host.exe imports $imports"
    beside "$out"
    "$emulator" "$out/msvc_host.exe" > "$out/windows.bin"

    # The Linux side: this source's library built for the build machine.
    if [ -z "$linux" ] || [ ! -e "$linux/libtrisolve.so" ]; then
        linux=$out/linux
        env -u CC -u CXX -u CFLAGS -u CXXFLAGS -u LDFLAGS -u CMAKE_TOOLCHAIN_FILE \
            "$cmake" -S "$tests/.." -B "$linux" -DCMAKE_BUILD_TYPE=Release \
            -DTRISOLVE_BUILD_TESTS=OFF -DTRISOLVE_BUILD_EXAMPLES=OFF > "$out/linux-configure.log" ||
            { cat "$out/linux-configure.log"; exit 1; }
        "$cmake" --build "$linux" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-4}" --target trisolve > "$out/linux-build.log" ||
            { cat "$out/linux-build.log"; exit 1; }
    fi
    clang -std=c99 -O2 -ffp-contract=off -Wall -Wextra -Werror -I"$tests/../include" \
        "$tests/msvc_host.c" -L"$linux" -ltrisolve -Wl,-rpath,"$linux" -o "$out/msvc_host_linux"
    "$out/msvc_host_linux" > "$out/linux.bin"
    cmp "$out/windows.bin" "$out/linux.bin" ||
        fail "the MSVC-built host's answers differ from Linux's ($out/windows.bin, $out/linux.bin)"
    echo "msvc_host.exe (clang-msvc, lld-link, trisolve.lib): $(stat -c %s "$out/linux.bin") bytes of answers, the same as on Linux"
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
