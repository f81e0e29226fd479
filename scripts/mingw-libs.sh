#!/usr/bin/env bash
# Cross-builds the libraries of the Windows build as static mingw-w64
# libraries and prints the folder that holds them (include/, lib/, lib/cmake/,
# lib/pkgconfig/).
#
# Debian ships none of them for mingw, so each is built from Debian's own
# source package of the very revision the Linux build uses (read from the
# installed -dev package), security fixes included. The sources come through
# apt with a private configuration in a temporary folder: the system's apt
# files are only read, and no mirror is named here. Header-only libraries are
# copied from the installed Linux packages.
#
# When a mirror lacks the sources of that revision (a security update whose
# sources it does not carry), the build stops and names the package and the
# revision. Only a developer who names an older revision on purpose gets a
# build from it:
#   QVX_MINGW_OLDER_SOURCES="libssh=0.10.6-0+deb12u2" make windows
# (blank-separated <source package>=<revision>, each older than the installed
# one). The prefix's MANIFEST, which the Windows build copies to
# build/windows/libraries.txt, labels each line: "installed" the revision of
# each installed Linux package, "built" the revision each library was built
# from, "missing" the security fixes (CVE names, from the installed package's
# Debian changelog) that a library built from an older revision lacks. Every
# run, a build from the cache included, repeats each "missing" line on stderr
# as a warning, for as long as the gap lasts.
#
# The result is kept outside the checkout, in
#   ${QVX_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-mingw}/<key>
# where <key> is a digest of every package version, the cross compiler's
# version and this recipe; a second build finds it there and does nothing.
#
# Usage: scripts/mingw-libs.sh [-j N]   (JOBS in the environment works too)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-3}"
if [ "${1:-}" = "-j" ] && [ -n "${2:-}" ]; then jobs="$2"; fi

triplet=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-toolchain.cmake"

log() { echo "mingw-libs: $*" >&2; }
die() { log "$*"; exit 1; }

# Source package, and the installed package whose version it must match.
compiled=(
  curl:libcurl4-openssl-dev
  yaml-cpp:libyaml-cpp-dev
  libfyaml:libfyaml-dev
  pugixml:libpugixml-dev
  libzip:libzip-dev
  re2:libre2-dev
  libssh:libssh-dev
  cpp-httplib:libcpp-httplib-dev
)
# Installed packages whose headers (or sources) are used as they are.
as_is=(nlohmann-json3-dev libtomlplusplus-dev libfmt-dev libxxhash-dev libgtest-dev
       g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libgcrypt-mingw-w64-dev unicode-data)

installed_version() {  # <package> <field>
  dpkg-query -W -f="\${$2}" "$1" 2>/dev/null || die "package $1 is not installed (run scripts/install-deps.sh windows)"
}

manifest=""
sources=()
for entry in "${compiled[@]}"; do
  src="${entry%%:*}"
  version="$(installed_version "${entry#*:}" source:Version)"
  sources+=("$src=$version")
  manifest+="installed $src=$version"$'\n'
done
for pkg in "${as_is[@]}"; do
  manifest+="installed $pkg=$(installed_version "$pkg" Version)"$'\n'
done
manifest+="recipe=$(cat "$0" "$root"/scripts/apt-private.sh "$root"/scripts/libfyaml-source.sh "$root"/cmake/mingw-*.cmake \
  $(find "$root/cmake/libfyaml" -type f | LC_ALL=C sort) |
  sha256sum | cut -c1-16)"$'\n'
# Older revisions allowed on purpose give libraries of their own.
older="$(printf '%s\n' ${QVX_MINGW_OLDER_SOURCES:-} | sort -u | tr '\n' ' ' | sed 's/ $//')"
[ -z "$older" ] || manifest+="older=$older"$'\n'
key="$(printf '%s' "$manifest" | sha256sum | cut -c1-16)"

cache="${QVX_MINGW_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-mingw}"
prefix="$cache/$key"
# The security fixes the libraries lack, said on every build while they do.
warn_missing() {
  grep -q '^missing ' "$prefix/MANIFEST" 2>/dev/null || return 0
  sed -n 's/^missing /mingw-libs: WARNING: security fixes missing from the Windows build: /p' "$prefix/MANIFEST" >&2
  log "WARNING: built so because QVX_MINGW_OLDER_SOURCES names the older revision; once the mirror carries the \
sources of the installed revision, build without it (CONTRIBUTING.md, The libssh gap)"
}
if [ -f "$prefix/.complete" ]; then
  warn_missing
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
# One build at a time per cache: another checkout may be building the same key.
exec 9>"$cache/.lock"
flock 9
if [ -f "$prefix/.complete" ]; then
  warn_missing
  echo "$prefix"
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvex-mingw.XXXXXX")"
trap 'rm -rf "$work"' EXIT
stage="$cache/.$key.partial"
rm -rf "$stage"
mkdir -p "$stage/include" "$stage/lib/pkgconfig" "$stage/lib/cmake"
started=$SECONDS

# --- Sources through a private apt configuration -------------------------
. "$root/scripts/apt-private.sh"
apt_private_setup "$work"
log "fetching source packages: ${sources[*]}"
apt-get -qq "${apt_opts[@]}" update >&2
mkdir -p "$work/src"
built=""
# The exact revision of the installed package, or the older one that
# QVX_MINGW_OLDER_SOURCES names for it; nothing else.
allowed_older() {  # <source package> -> the revision named for it, if any
  local entry
  for entry in ${QVX_MINGW_OLDER_SOURCES:-}; do
    [ "${entry%%=*}" = "$1" ] && { echo "${entry#*=}"; return 0; }
  done
  return 0
}
# The CVE names of the installed package's changelog entries newer than
# <built>: the fixes a library built from <built> lacks.
fixes_after() {  # <installed package> <built revision>
  local log="/usr/share/doc/$1/changelog.Debian.gz"
  [ -f "$log" ] || { echo "unknown (no $log)"; return 0; }
  zcat "$log" | awk -v built="$2" '
    /^[^ \t]/ { v = $2; gsub(/[()]/, "", v); if (v == built) exit; next }
    { line = $0
      while (match(line, /CVE-[0-9]+-[0-9]+/)) {
        id = substr(line, RSTART, RLENGTH); line = substr(line, RSTART + RLENGTH)
        if (!(id in seen)) { seen[id] = 1; out = out (out == "" ? "" : " ") id }
      } }
    END { print (out == "" ? "none named in its changelog" : out) }'
}
get_source() {  # <source package> <revision>
  (cd "$work/src" && apt-get -qq "${apt_opts[@]}" source --download-only "$1=$2" >"$work/fetch-$1.log" 2>&1)
}
fetch() {  # <source package> <revision> <installed package>
  local src="$1" want="$2" pkg="$3" older offered
  if get_source "$src" "$want"; then
    built+="built $src=$want"$'\n'
    return 0
  fi
  rm -f "$work/src/$src"_*
  older="$(allowed_older "$src")"
  if [ -n "$older" ]; then
    dpkg --compare-versions "$older" lt "$want" ||
      die "QVX_MINGW_OLDER_SOURCES names $src $older, which is not older than the installed $want"
    get_source "$src" "$older" || die "cannot fetch the sources of $src $older either (QVX_MINGW_OLDER_SOURCES)"
    log "$src: built from $older, older than the installed $want, as QVX_MINGW_OLDER_SOURCES allows"
    built+="built $src=$older (older than the installed $want: QVX_MINGW_OLDER_SOURCES)"$'\n'
    built+="missing $src $older lacks the fixes of the installed $want: $(fixes_after "$pkg" "$older")"$'\n'
    log "$src $older lacks the fixes of the installed $want: $(fixes_after "$pkg" "$older")"
    return 0
  fi
  offered="$(apt-cache "${apt_opts[@]}" showsrc "$src" 2>/dev/null | awk '/^Version:/ {print $2}' | sort -rV |
    tr '\n' ' ' | sed 's/ $//')"
  grep -E '^(E|W):' "$work/fetch-$src.log" | head -3 >&2 || true
  die "cannot fetch the sources of $src $want, the revision the Linux build uses (listed: ${offered:-none}). \
To build from an older revision on purpose, name it: QVX_MINGW_OLDER_SOURCES=\"$src=<revision>\""
}
for entry in "${compiled[@]}"; do
  fetch "${entry%%:*}" "$(installed_version "${entry#*:}" source:Version)" "${entry#*:}"
done

unpack() {  # <source package> -> prints the unpacked folder
  local dsc
  dsc="$(ls "$work/src/$1"_*.dsc)"
  dpkg-source --no-check -x "$dsc" "$work/src/$1" >/dev/null 2>&1 || die "cannot unpack $dsc"
  echo "$work/src/$1"
}

launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  # Paths relative to the temporary folder, so a rebuild under a new key
  # finds the objects of the last one.
  export CCACHE_BASEDIR="$work" CCACHE_NOHASHDIR=1
fi
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi

cmake_build() {  # <name> <source dir> [cmake options...]
  local name="$1" dir="$2"
  shift 2
  log "building $name"
  cmake -S "$dir" -B "$work/build/$name" "${generator[@]}" "${launcher[@]}" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DQVX_MINGW_PREFIX="$stage" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF -Wno-dev "$@" >"$work/$name.log" 2>&1 ||
    { tail -40 "$work/$name.log" >&2; die "configuring $name failed"; }
  cmake --build "$work/build/$name" -j "$jobs" >>"$work/$name.log" 2>&1 ||
    { tail -40 "$work/$name.log" >&2; die "building $name failed"; }
  cmake --install "$work/build/$name" >>"$work/$name.log" 2>&1 ||
    { tail -40 "$work/$name.log" >&2; die "installing $name failed"; }
}

# --- Compiled libraries ----------------------------------------------------
cmake_build yaml-cpp "$(unpack yaml-cpp)" \
  -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF -DYAML_BUILD_SHARED_LIBS=OFF

cmake_build pugixml "$(unpack pugixml)"

# libfyaml's source builds only with autotools and asks for a few POSIX
# headers; cmake/libfyaml holds a CMake build of its library and the
# stand-ins for those headers.
# The same patches as the Linux build's (cmake/libfyaml/patches) mend
# faults of the reader first.
fyaml_dir="$(unpack libfyaml)"
"$root/scripts/libfyaml-source.sh" --apply "$fyaml_dir" || die "the libfyaml patches do not apply"
cp -r "$root/cmake/libfyaml" "$fyaml_dir/mingw"
cmake_build libfyaml "$fyaml_dir/mingw"

cmake_build libzip "$(unpack libzip)" \
  -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF -DENABLE_OPENSSL=OFF -DENABLE_GNUTLS=OFF \
  -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF \
  -DBUILD_DOC=OFF

# Windows' own TLS (Schannel) and certificate store: there is no OpenSSL for mingw.
# The client speaks HTTP and HTTPS only, so curl is built without the other
# protocols, which also halves its build.
cmake_build curl "$(unpack curl)" \
  -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_USE_LIBSSH=OFF -DUSE_LIBIDN2=OFF \
  -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DBUILD_CURL_EXE=OFF -DCURL_DISABLE_LDAP=ON \
  -DCURL_DISABLE_LDAPS=ON -DENABLE_MANUAL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none

cmake_build libssh "$(unpack libssh)" \
  -DWITH_GCRYPT=ON -DWITH_MBEDTLS=OFF -DWITH_GSSAPI=OFF -DWITH_ZLIB=ON -DWITH_EXAMPLES=OFF -DUNIT_TESTING=OFF \
  -DCLIENT_TESTING=OFF -DWITH_NACL=OFF

# The +dfsg tarball leaves out re2's generated Unicode tables; Debian's patch
# makes the generators read the Unicode data files of unicode-data.
re2_dir="$(unpack re2)"
log "generating re2's Unicode tables"
make -C "$re2_dir" REBUILD_TABLES=1 re2/perl_groups.cc re2/unicode_groups.cc re2/unicode_casefold.cc \
  >"$work/re2-tables.log" 2>&1 || { tail -20 "$work/re2-tables.log" >&2; die "re2 tables failed"; }
cmake_build re2 "$re2_dir" -DRE2_BUILD_TESTING=OFF

# The source package holds the whole header-only httplib.h (the binary
# package splits it into a header and a shared library).
httplib_dir="$(unpack cpp-httplib)"
cp "$httplib_dir/httplib.h" "$stage/include/"

# GoogleTest for the Windows test programs, from the sources of libgtest-dev.
cmake_build googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -Dgtest_disable_pthreads=ON

# --- Header-only libraries from the Linux packages -------------------------
# Only their own folders: the host's include folder as a whole would pull in
# glibc's headers.
cp -r /usr/include/nlohmann /usr/include/toml++ /usr/include/fmt "$stage/include/"
cp /usr/include/xxhash.h "$stage/include/"
[ -f /usr/include/xxh3.h ] && cp /usr/include/xxh3.h "$stage/include/"

version_of() { dpkg-query -W -f='${source:Upstream-Version}' "$1" | sed -E 's/\+.*//'; }

mkdir -p "$stage/lib/cmake/fmt" "$stage/lib/cmake/nlohmann_json"
cat >"$stage/lib/cmake/fmt/fmt-config.cmake" <<EOF
# fmt used header-only.
set(fmt_VERSION $(version_of libfmt-dev))
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "\${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY=1)
  add_library(fmt::fmt-header-only ALIAS fmt::fmt)
endif()
EOF
cat >"$stage/lib/cmake/nlohmann_json/nlohmann_jsonConfig.cmake" <<EOF
set(nlohmann_json_VERSION $(version_of nlohmann-json3-dev))
if(NOT TARGET nlohmann_json::nlohmann_json)
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "\${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
EOF

pc() {  # <name> <version> <Cflags> <Libs>
  cat >"$stage/lib/pkgconfig/$1.pc" <<EOF
prefix=$stage
includedir=\${prefix}/include
Name: $1
Description: $1 for the Windows build of quorvex
Version: $2
Cflags: -I\${includedir} $3
Libs: $4
EOF
}
pc tomlplusplus "$(version_of libtomlplusplus-dev)" "" ""
pc libxxhash "$(version_of libxxhash-dev)" "-DXXH_INLINE_ALL" ""
pc re2 "$(version_of libre2-dev)" "" "-L\${prefix}/lib -lre2"
pc cpp-httplib "$(version_of libcpp-httplib-dev)" "" "-lws2_32 -lcrypt32"

# --- Static linking through pkg-config -----------------------------------
# CMake's pkg_check_modules(IMPORTED_TARGET) links what `Libs` names, so the
# private dependencies of the static libraries move there, and the macros
# that select a static library's declarations join `Cflags`.
for f in "$stage"/lib/pkgconfig/*.pc; do
  awk '
    /^Requires(\.private)?:/ { sub(/^Requires(\.private)?:/, ""); req = req " " $0; next }
    /^Libs(\.private)?:/ { sub(/^Libs(\.private)?:/, ""); libs = libs " " $0; next }
    { print }
    END { if (req != "") print "Requires:" req; print "Libs:" libs }
  ' "$f" >"$f.new"
  mv "$f.new" "$f"
done
sed -i -E 's/^(Cflags:.*)$/\1 -DLIBSSH_STATIC/' "$stage"/lib/pkgconfig/libssh.pc
# libssh names its crypto libraries only in its CMake files.
sed -i -E 's/^(Libs:.*)$/\1 -lgcrypt -lgpg-error -lz -lws2_32 -liphlpapi/' "$stage"/lib/pkgconfig/libssh.pc

# Everything was installed into the staging folder; name the final one.
grep -rlF "$stage" "$stage/lib" | xargs -r sed -i "s|$stage|$prefix|g"
printf '%s%s' "$manifest" "$built" >"$stage/MANIFEST"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
log "libraries ready in $prefix ($((SECONDS - started)) s), built from:"
printf '%s' "$built" | sed -n 's/^built /mingw-libs:   /p' >&2
warn_missing
echo "$prefix"
