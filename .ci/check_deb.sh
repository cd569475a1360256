#!/usr/bin/env bash
# CI stage for the Linux packages: builds them from the release tree with
# `cpack --preset release`, checks that the Debian package holds the
# programs, their manual pages and the copyright notice and everything a
# plain install puts under /usr, that lintian finds no error in it, that
# the programs run from an unpacked copy and their pages render, that it
# recommends and suggests what the CMake functions call, and that
# a CMake project builds its images with the unpacked CMake package; then
# that the checker's pkg-config file gives its version and paths; then
# that the .tar.gz holds the same programs. Needs dpkg-dev, lintian,
# man-db and pkg-config (.ci/run installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

# Whatever the package holds, these must be in it: the programs, their
# pages, the copyright notice, and the CMake package with the checker's
# sources that firmware builds find.
required_files=(
    ./usr/bin/glimbrel
    ./usr/bin/glimbrel-inspect
    ./usr/share/man/man1/glimbrel.1.gz
    ./usr/share/man/man1/glimbrel-inspect.1.gz
    ./usr/share/doc/glimbrel/copyright
    ./usr/share/doc/glimbrel/glimbrel-inspect.schema.json
    ./usr/lib/cmake/glimbrel/glimbrelConfig.cmake
    ./usr/lib/cmake/glimbrel/glimbrelConfigVersion.cmake
    ./usr/lib/cmake/glimbrel/glimbrelTargets.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelBootImage.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelMakeBootImage.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelMakeSlotFiles.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelFlashImage.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelMakeFlashImage.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelShared.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelMakeProgramCheck.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelMakeStamp.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelSlotLayout.cmake
    ./usr/lib/cmake/glimbrel/GlimbrelKitCall.cmake
    ./usr/share/glimbrel/glimbrel.mk
    ./usr/include/glimbrel/boot_check.h
    ./usr/include/glimbrel/boot_check_crc.h
    ./usr/include/glimbrel/glimbrel.h
    ./usr/share/glimbrel/boot_check.c
    ./usr/share/pkgconfig/glimbrel-check.pc
    ./usr/share/glimbrel/toolchains/arm-cortex-m3.cmake
    ./usr/lib/python3/dist-packages/glimbrel/__init__.py
    ./usr/lib/python3/dist-packages/glimbrel/_library_path.py
)

# The package's relations to what the CMake functions and the toolchain
# file call, field by field as dpkg-deb reads them.
required_fields=(
    "Recommends: srecord, binutils"
    "Suggests: gcc-arm-none-eabi"
)

fail() {
    echo "check_deb: $*" >&2
    exit 1
}

# The consumer project of the suite (tests/package), configured with
# CMAKE_PREFIX_PATH at the unpacked root ($1) and built: the package's
# programs pack and verify its two images, byte for byte what the release
# build's glimbrel makes, and its checker sources compile for the host.
check_consumer_project() {
    echo "+ the consumer project (tests/package/consumer) against $1/usr"
    cmake "-DSOURCE=$PWD/tests/package/consumer" "-DWORK=$scratch/consumer" \
        "-DGLIMBREL=$PWD/$build/glimbrel" "-DSAMPLE=$PWD/examples/sample_payload.bin" \
        "-DMAKE_PROGRAM=$(command -v ninja)" "-DC_COMPILER=$(command -v cc)" "-DPREFIX=$1/usr" \
        -P tests/package/run_consumer.cmake
}

build=build/release
[ -f "$build/CMakeCache.txt" ] || cmake --preset release
echo "+ cmake --build --preset release && cpack --preset release"
cmake --build --preset release
cpack --preset release

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb="$build/glimbrel_${version}_$(dpkg --print-architecture).deb"
tgz="$build/glimbrel-${version}-Linux.tar.gz"
[ -f "$deb" ] || fail "cpack made no $deb"
[ -f "$tgz" ] || fail "cpack made no $tgz"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "+ dpkg-deb -c $deb"
dpkg-deb -c "$deb" | tee "$scratch/listing.txt"
# The path is the sixth field; no packaged path holds a blank.
awk '{print $6}' "$scratch/listing.txt" | sort >"$scratch/paths.txt"
has_path() { grep -qxF -- "$1" "$scratch/paths.txt"; }

# Everything cmake --install puts under /usr must be in the package, and
# the files every package needs.
DESTDIR="$scratch/install" cmake --install "$build" --prefix /usr >/dev/null
expected=("${required_files[@]}")
while IFS= read -r -d '' file; do
    expected+=(".${file#"$scratch/install"}")
done < <(find "$scratch/install" \( -type f -o -type l \) -print0)
for file in "${expected[@]}"; do
    has_path "$file" || fail "$deb lacks $file"
done
# cmake/ holds the installed package and nothing else (what only builds
# glimbrel is in cmake/build-only/): each file there is in the package
# under its own name.
for file in cmake/*; do
    [ -f "$file" ] || continue
    # The Make kit goes in configured, with the paths to the scripts and
    # programs, beside the checker's source.
    if [ "$file" = cmake/glimbrel.mk.in ]; then
        has_path ./usr/share/glimbrel/glimbrel.mk || fail "$file is not installed as share/glimbrel/glimbrel.mk"
        continue
    fi
    has_path "./usr/lib/cmake/glimbrel/${file#cmake/}" ||
        fail "$file is not installed: an installed file goes in cmake/ and into install(FILES), a build-only one in cmake/build-only/"
done
cmp examples/cortex-m/arm-cortex-m3.cmake <(dpkg-deb --fsys-tarfile "$deb" |
    tar -xOf - ./usr/share/glimbrel/toolchains/arm-cortex-m3.cmake) ||
    fail "$deb holds another toolchain file than examples/cortex-m/arm-cortex-m3.cmake"

echo "+ dpkg-deb -f $deb"
dpkg-deb -f "$deb" | tee "$scratch/fields.txt"
for field in "${required_fields[@]}"; do
    grep -qxF -- "$field" "$scratch/fields.txt" || fail "$deb lacks the field '$field'"
done

# lintian fails on errors by itself; the grep keeps that so whatever the
# local lintian configuration says.
echo "+ lintian $deb"
lintian_status=0
lintian "$deb" >"$scratch/lintian.txt" 2>&1 || lintian_status=$?
cat "$scratch/lintian.txt"
if ((lintian_status != 0)) || grep -q '^E:' "$scratch/lintian.txt"; then
    fail "lintian reports errors (exit status $lintian_status)"
fi

echo "+ dpkg-deb -x $deb and run the programs from there"
root="$scratch/root"
dpkg-deb -x "$deb" "$root"
"$root/usr/bin/glimbrel" >"$scratch/usage.txt"
printf 'Usage: glimbrel <file patch> <load address> \r\n' | cmp - "$scratch/usage.txt"
"$root/usr/bin/glimbrel-inspect" --version
# Pack the sample, have the packaged inspector accept the image and give
# the payload back unchanged.
mkdir "$scratch/work"
payload="$PWD/examples/sample_payload.bin"
(
    cd "$scratch/work"
    "$root/usr/bin/glimbrel" "$payload" 0x8000000
    "$root/usr/bin/glimbrel-inspect" boot_img_crc32.bin
    "$root/usr/bin/glimbrel-inspect" --extract payload.bin boot_img_crc32.bin >/dev/null
)
cmp "$payload" "$scratch/work/payload.bin"
for page in glimbrel glimbrel-inspect; do
    warnings=$(MANWIDTH=80 man -l --warnings "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man -l $page.1.gz warns: $warnings"
done

# The checker's pkg-config file, read where the package put it: the
# version, and paths to the unpacked files from wherever the root lies.
echo "+ pkg-config glimbrel-check in $root/usr/share/pkgconfig"
pc_query() { PKG_CONFIG_PATH="$root/usr/share/pkgconfig" pkg-config "$@" glimbrel-check; }
[ "$(pc_query --modversion)" = "$version" ] || fail "glimbrel-check.pc says $(pc_query --modversion), not $version"
cmp "$root/usr/share/glimbrel/boot_check.c" "$(pc_query --variable=boot_check_source)" ||
    fail "glimbrel-check.pc's boot_check_source is not the packaged boot_check.c"
[ "$(pc_query --cflags)" = "-I$root/usr/share/pkgconfig/../../include/glimbrel " ] ||
    fail "glimbrel-check.pc's --cflags is '$(pc_query --cflags)'"

check_consumer_project "$root"

# The packaged Make kit finds the packaged scripts and programs from where
# it lies, and packs the sample as glimbrel does.
echo "+ a Makefile with the Make kit from $root/usr"
mkdir "$scratch/make"
printf 'include %s\n$(call glimbrel_add_boot_image,img,PAYLOAD %s LOAD_ADDRESS 0x8000000 VERIFY)\nall: $(GLIMBREL_TARGETS)\n' \
    "$root/usr/share/glimbrel/glimbrel.mk" "$payload" >"$scratch/make/Makefile"
make -C "$scratch/make"
cmp "$scratch/work/boot_img_crc32.bin" "$scratch/make/img.img" ||
    fail "the packaged glimbrel.mk packs another image than the packaged glimbrel"
# The Python package finds the library the package put beside it (the
# path it records is relative, so it holds in the unpacked copy too).
echo "+ import glimbrel from $root/usr/lib/python3/dist-packages"
env -u GLIMBREL_LIBRARY PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -B -c \
    'import glimbrel, sys; assert glimbrel._native.lib._name.startswith(sys.argv[1]); assert glimbrel.inspect(glimbrel.pack(b"x", 0)).valid' \
    "$root/"

# The archive holds the same programs, under its top folder.
echo "+ tar -tzf $tgz"
tar -tzf "$tgz" | tee "$scratch/tgz.txt"
for program in glimbrel glimbrel-inspect; do
    grep -qx "glimbrel-${version}-Linux/bin/$program" "$scratch/tgz.txt" || fail "$tgz lacks bin/$program"
done
deb_programs=$(sed -n 's|^\./usr/bin/||p' "$scratch/paths.txt" | grep -v -e '^$' -e '/$' | sort)
tgz_programs=$(sed -n "s|^glimbrel-${version}-Linux/bin/||p" "$scratch/tgz.txt" | grep -v -e '^$' -e '/$' | sort)
[ "$deb_programs" = "$tgz_programs" ] || fail "the .deb's programs ($deb_programs) differ from the .tar.gz's ($tgz_programs)"

echo "check_deb: $deb and $tgz pass"
