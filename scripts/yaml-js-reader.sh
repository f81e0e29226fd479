#!/usr/bin/env bash
# The JavaScript YAML 1.2 reader (the npm package yaml) that the end-to-end
# tests read the written job-file copies with, run by the machine's node: it
# measures a key's length in UTF-16 units, as JavaScript counts. Fetched once
# with npm into a cache outside the checkout (scripts/npm-fetch.sh):
#   ${QVX_YAML_JS_READER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-yaml-js-reader}/<version>
#
# Usage: scripts/yaml-js-reader.sh    fetch it if missing; print the package's folder
set -euo pipefail

version=2.9.1
cache="${QVX_YAML_JS_READER_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-yaml-js-reader}"
exec "$(dirname "$0")/npm-fetch.sh" "$cache" yaml "$version" package.json
