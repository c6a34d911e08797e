#!/usr/bin/env bash
# Cross-builds the engine's libraries for Windows from Debian's source packages, the same
# sources the Linux build's libraries come from: scripts/windows-libraries.sh BUILD_DIR [JOBS]
#
# Everything lives in BUILD_DIR/libraries: its own apt sources list and package lists (the
# machine's apt configuration and lists stay untouched), the unpacked sources, and the static
# libraries with their headers and pkg-config files in prefix/. A library built once has a stamp
# and is kept for later runs of the same folder.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
build=$(cd "$1" && pwd)
jobs=${2:-$(nproc)}

work=$build/libraries
prefix=$work/prefix
triple=x86_64-w64-mingw32
mkdir -p "$work/sources" "$work/builds" "$work/stamps" "$prefix/lib/pkgconfig" "$prefix/include"

# Only the cross prefix: the build machine's own .pc files would bring /usr/include in.
export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
unset PKG_CONFIG_SYSROOT_DIR

# --- sources ---

# The mirror and suite the machine's apt sources already name (its main Debian suite, not the
# security or updates suites), as a deb-src line of our own.
apt_dir=$work/apt
apt_options=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
             -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache")
# As root apt would hand the downloads to its sandbox user, who cannot write in the build folder.
[ "$(id -u)" -eq 0 ] && apt_options+=(-o APT::Sandbox::User=root)

update_source_lists() {
  [ -f "$work/stamps/apt-lists" ] && return
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local line
  line=$(apt-get indextargets --format '$(ORIGIN) $(COMPONENT) $(RELEASE) $(REPO_URI)' \
           'Created-By: Packages' | awk '$1 == "Debian" && $2 == "main" && $3 !~ /-/ {
             print "deb-src " $4 " " $3 " main"; exit }')
  # No package lists yet (a machine that never ran apt-get update): the addresses apt would
  # fetch them from name the same.
  [ -n "$line" ] || line=$(apt-get update --print-uris 2>/dev/null | sed -nE \
    "s|^'([^']*)/dists/([^/-]+)/main/binary-[^']*'.*|deb-src \\1 \\2 main|p" | head -n 1)
  if [ -z "$line" ]; then
    echo "windows-libraries: the machine's apt sources name no Debian main suite" >&2
    exit 1
  fi
  echo "$line" > "$apt_dir/sources.list"
  apt-get "${apt_options[@]}" -q update >&2
  touch "$work/stamps/apt-lists"
}

# Unpacks a source package into sources/PACKAGE/ and answers its folder. apt-get source checks
# the files against the signed index before dpkg-source unpacks them and applies Debian's
# patches. A run cut short leaves no stamp, and its half-unpacked folder is made again.
fetch() {
  local package=$1
  if [ ! -f "$work/stamps/source-$package" ]; then
    update_source_lists
    rm -rf "$work/sources/$package" && mkdir -p "$work/sources/$package"
    (cd "$work/sources/$package" && apt-get "${apt_options[@]}" -q source "$package" >&2)
    touch "$work/stamps/source-$package"
  fi
  find "$work/sources/$package" -mindepth 1 -maxdepth 1 -type d -print -quit
}

# --- building ---

cmake_library() {
  local source=$1 name=$2
  shift 2
  cmake -S "$source" -B "$work/builds/$name" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" \
    -DVELLOMA_WINDOWS_LIBRARIES="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF -Wno-dev "$@" >/dev/null
}

build_zlib() {
  local source
  source=$(fetch zlib)
  # Its own configure script: the tarball lacks the .rc file its CMake build wants for the DLL.
  rm -rf "$work/builds/zlib" && cp -a "$source" "$work/builds/zlib"
  (cd "$work/builds/zlib" && CHOST=$triple ./configure --static --prefix="$prefix" >/dev/null &&
     make -j "$jobs" libz.a >/dev/null && make install >/dev/null)
}

build_libjpeg_turbo() {
  local source
  source=$(fetch libjpeg-turbo)
  cmake_library "$source" libjpeg-turbo -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
    -DWITH_TURBOJPEG=OFF -DREQUIRE_SIMD=ON
  cmake --build "$work/builds/libjpeg-turbo" -j "$jobs" >/dev/null
  cmake --install "$work/builds/libjpeg-turbo" >/dev/null
}

build_openjpeg() {
  local source
  source=$(fetch openjpeg2)
  cmake_library "$source" openjpeg -DBUILD_STATIC_LIBS=ON -DBUILD_CODEC=OFF -DBUILD_TESTING=OFF
  cmake --build "$work/builds/openjpeg" -j "$jobs" >/dev/null
  cmake --install "$work/builds/openjpeg" >/dev/null
}

build_libpng() {
  local source
  source=$(fetch libpng1.6)
  cmake_library "$source" libpng -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF
  cmake --build "$work/builds/libpng" -j "$jobs" >/dev/null
  cmake --install "$work/builds/libpng" >/dev/null
}

build_libdeflate() {
  local source
  source=$(fetch libdeflate)
  rm -rf "$work/builds/libdeflate" && cp -a "$source" "$work/builds/libdeflate"
  (cd "$work/builds/libdeflate" && make -j "$jobs" CC=$triple-gcc libdeflatestatic.lib >/dev/null)
  cp "$work/builds/libdeflate/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$work/builds/libdeflate/libdeflate.h" "$prefix/include/"
  sed -e "s|@PREFIX@|$prefix|; s|@INCDIR@|$prefix/include|; s|@LIBDIR@|$prefix/lib|" \
    -e "s|@VERSION@|$(sed -n 's/^#define LIBDEFLATE_VERSION_STRING[^"]*"\(.*\)"/\1/p' \
                       "$work/builds/libdeflate/libdeflate.h")|" \
    "$work/builds/libdeflate/libdeflate.pc.in" > "$prefix/lib/pkgconfig/libdeflate.pc"
}

build_giflib() {
  local source
  source=$(fetch giflib)
  rm -rf "$work/builds/giflib" && cp -a "$source" "$work/builds/giflib"
  (cd "$work/builds/giflib" && make -j "$jobs" CC=$triple-gcc AR=$triple-ar libgif.a >/dev/null)
  cp "$work/builds/giflib/libgif.a" "$prefix/lib/"
  cp "$work/builds/giflib/gif_lib.h" "$prefix/include/"
}

build_lcms2() {
  local source
  source=$(fetch lcms2)
  rm -rf "$work/builds/lcms2" && mkdir -p "$work/builds/lcms2"
  (cd "$work/builds/lcms2" && "$source/configure" --host=$triple --prefix="$prefix" \
     --disable-shared --enable-static >/dev/null &&
     make -j "$jobs" -C src >/dev/null && make -C src install >/dev/null &&
     make -C include install >/dev/null && make install-pkgconfigDATA >/dev/null)
}

build_libtiff() {
  local source
  source=$(fetch tiff)
  cmake_library "$source" libtiff -Dtiff-tools=OFF -Dtiff-tests=OFF -Dtiff-contrib=OFF \
    -Dtiff-docs=OFF -Dcxx=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF -Dwebp=OFF -Dzstd=OFF
  cmake --build "$work/builds/libtiff" -j "$jobs" >/dev/null
  cmake --install "$work/builds/libtiff" >/dev/null
}

build_qpdf() {
  local source
  source=$(fetch qpdf)
  # qpdf names the system library Advapi32; the mingw sysroot's file is in lower case, and
  # the file system here tells the two apart.
  sed -i 's/\bAdvapi32\b/advapi32/' "$source/CMakeLists.txt"
  # The library only: the qpdf program, its tests and examples are not needed here.
  cmake_library "$source" qpdf -DBUILD_STATIC_LIBS=ON -DBUILD_DOC=OFF \
    -DUSE_IMPLICIT_CRYPTO=OFF -DREQUIRE_CRYPTO_NATIVE=ON -DINSTALL_EXAMPLES=OFF
  cmake --build "$work/builds/qpdf" -j "$jobs" --target libqpdf >/dev/null
  cmake --install "$work/builds/qpdf" --component dev >/dev/null
}

# HTTPS through the system's own TLS (Schannel) and certificate store: what the update
# commands need, nothing more.
build_curl() {
  local source
  source=$(fetch curl)
  cmake_library "$source" curl -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DHTTP_ONLY=ON \
    -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF \
    -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON
  cmake --build "$work/builds/curl" -j "$jobs" >/dev/null
  cmake --install "$work/builds/curl" >/dev/null
}

# In dependency order; each library once per build folder.
for library in zlib libjpeg_turbo libdeflate openjpeg libpng giflib lcms2 libtiff qpdf curl; do
  [ -f "$work/stamps/$library" ] && continue
  echo "windows-libraries: building $library" >&2
  start=$SECONDS
  "build_$library"
  touch "$work/stamps/$library"
  echo "windows-libraries: $library built in $((SECONDS - start)) s" >&2
done
