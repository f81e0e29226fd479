#!/usr/bin/env bash
# Prints the folder that holds the source of libfyaml, the conformant YAML
# reader, as the Linux build compiles it into the program: Debian's own
# source package of the very revision of the installed libfyaml-dev (security
# fixes included), with our patches of cmake/libfyaml/patches applied (each
# mends a fault of the reader and says which). The Windows build applies the
# same patches to the same source (scripts/mingw-libs.sh).
#
# The source comes through apt with a private configuration in a temporary
# folder (scripts/apt-private.sh) and is kept outside the checkout, in
#   ${QVX_LIBFYAML_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-libfyaml}/<key>
# where <key> is a digest of the revision, the patches and this recipe; a
# second call finds it there and does nothing. When the mirror lacks the
# sources of that revision, it stops and names the revision.
#
# Usage: scripts/libfyaml-source.sh               the folder (fetched once)
#        scripts/libfyaml-source.sh --apply DIR   apply the patches to the
#                                                 unpacked source in DIR
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
patches="$root/cmake/libfyaml/patches"

log() { echo "libfyaml-source: $*" >&2; }
die() { log "$*"; exit 1; }

apply_patches() {  # <source folder>
  local name
  for name in $(grep -v '^#' "$patches/series"); do
    patch -d "$1" -p1 --batch --forward --silent <"$patches/$name" >&2 ||
      die "the patch $name does not apply to $1"
  done
}

if [ "${1:-}" = "--apply" ]; then
  [ -n "${2:-}" ] || die "--apply needs the source folder"
  apply_patches "$2"
  exit 0
fi

version="$(dpkg-query -W -f='${source:Version}' libfyaml-dev 2>/dev/null)" ||
  die "package libfyaml-dev is not installed (run scripts/install-deps.sh)"
key="$( (echo "$version"; cat "$0" "$root/scripts/apt-private.sh" "$patches"/*) | sha256sum | cut -c1-16)"
cache="${QVX_LIBFYAML_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-libfyaml}"
dir="$cache/$key"
if [ -f "$dir/.complete" ]; then
  echo "$dir"
  exit 0
fi

mkdir -p "$cache"
# One fetch at a time per cache: another checkout may want the same key.
exec 9>"$cache/.lock"
flock 9
if [ -f "$dir/.complete" ]; then
  echo "$dir"
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/quorvex-libfyaml.XXXXXX")"
trap 'rm -rf "$work"' EXIT
. "$root/scripts/apt-private.sh"
apt_private_setup "$work"
log "fetching the source of libfyaml $version"
apt-get -qq "${apt_opts[@]}" update >&2
mkdir -p "$work/get"
if ! (cd "$work/get" && apt-get -qq "${apt_opts[@]}" source --download-only "libfyaml=$version" >"$work/fetch.log" 2>&1); then
  grep -E '^(E|W):' "$work/fetch.log" | head -3 >&2 || true
  die "cannot fetch the sources of libfyaml $version, the revision of the installed libfyaml-dev"
fi
dpkg-source --no-check -x "$work"/get/libfyaml_*.dsc "$work/src" >/dev/null 2>&1 || die "cannot unpack libfyaml $version"
apply_patches "$work/src"
echo "$version" >"$work/src/.quorvex-revision"
# Moved next to its final place first (the temporary folder may be on
# another file system), and marked complete only there.
stage="$cache/.$key.partial"
rm -rf "$stage" "$dir"
mv "$work/src" "$stage"
touch "$stage/.complete"
mv "$stage" "$dir"
log "libfyaml $version with our patches in $dir"
echo "$dir"
