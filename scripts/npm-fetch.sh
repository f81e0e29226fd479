#!/usr/bin/env bash
# One npm package at one version, fetched once with npm into a cache folder
# outside the checkout and never copied into the tree. Several checkouts may
# ask at once: the cache's lock file lets one fetch and the others wait, and a
# fetch that fails half way leaves nothing that passes for the package.
#
# Usage: scripts/npm-fetch.sh CACHE PACKAGE VERSION FILE
#   fetches PACKAGE@VERSION into CACHE/VERSION unless it is there, refuses a
#   package without FILE (a path inside it), and prints the package's folder,
#   CACHE/VERSION/node_modules/PACKAGE.
set -euo pipefail

[ $# -eq 4 ] || { echo "usage: $0 CACHE PACKAGE VERSION FILE" >&2; exit 2; }
cache=$1 package=$2 version=$3 file=$4
dir="$cache/$version"
folder="$dir/node_modules/$package"

log() { echo "$package: $*" >&2; }

if [ ! -f "$dir/.complete" ]; then
  command -v npm >/dev/null || { log "npm is not installed (run scripts/install-deps.sh)"; exit 1; }
  mkdir -p "$cache"
  exec 9>"$cache/.lock"
  flock 9
  if [ ! -f "$dir/.complete" ]; then
    stage="$cache/.$version.partial"
    rm -rf "$stage"
    mkdir -p "$stage"
    log "fetching $package $version"
    npm install --prefix "$stage" --no-save --no-package-lock --ignore-scripts --no-audit --no-fund --loglevel=error \
      "$package@$version" >&2
    [ -f "$stage/node_modules/$package/$file" ] || { log "the package holds no $file"; exit 1; }
    touch "$stage/.complete"
    rm -rf "$dir"
    mv "$stage" "$dir"
  fi
fi
echo "$folder"
