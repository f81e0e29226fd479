#!/usr/bin/env bash
# Speed of the POM resolver on large root POMs against Python's xml.etree
# reading the same file, in interleaved pairs (bench/pairs.py: median of the
# pairs, ratio pair by pair, peak memory, the load). Both are whole
# processes: start-up and reading the file are counted on each side; ours
# also resolves the project offline (against an empty local repository, so
# every dependency is looked for there once).
#
#   deps        N dependencies, each with its version
#   managed     N managed versions and N dependencies that take theirs
#   properties  N properties and N dependencies whose versions name them
#   exclusions  N dependencies, each excluding two artifacts
#   modules     N managed versions and N properties in the root, and N/250
#               modules under it, each with 20 dependencies that take their
#               versions from the root
#
# for N = 12,500, 25,000 and 50,000. Target: 50,000 dependencies resolved in
# under 2 s; a resolver whose time grows faster than its input shows as a
# ratio that climbs with N. Not a test: the figures depend on the machine.
#
#   bench/pom-read.sh [PAIRS]        (default 7)
#
# BUILD_DIR (default build/default) is where the bench binary is built;
# SIZES (default "12500 25000 50000") and SHAPES (default "deps managed
# properties exclusions modules") pick the cases.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-7}
build=${BUILD_DIR:-$root/build/default}
sizes=${SIZES:-12500 25000 50000}
shapes=${SHAPES:-deps managed properties exclusions modules}

[ -f "$build/CMakeCache.txt" ] || (cd "$root" && cmake --preset default >/dev/null)
cmake --build "$build" --target qvx_bench_pom -j "${JOBS:-3}" >/dev/null
bench="$build/bench/qvx_bench_pom"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The resolver's local repository: empty, named by the settings of a home
# folder of the bench's own, so no POM of the machine's is read.
mkdir -p "$work/home/.m2" "$work/repo"
printf '<settings><localRepository>%s</localRepository></settings>\n' "$work/repo" >"$work/home/.m2/settings.xml"

# make SHAPE N FILE: the root POM at FILE, its modules in folders beside it
make() {
  /usr/bin/python3 - "$1" "$2" "$3" <<'PY'
import os, sys
shape, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def dep(i, version, extra=""):
    v = f"<version>{version}</version>" if version else ""
    scope = "<scope>test</scope>" if i % 3 == 0 else ""
    return (f"<dependency><groupId>org.example.g{i % 97}</groupId><artifactId>lib-{i}</artifactId>{v}{scope}"
            f"{extra}</dependency>")

props, managed, modules = "", "", ""
if shape == "deps":
    deps = "".join(dep(i, f"1.{i % 100}.0") for i in range(n))
elif shape == "managed":
    managed = "".join(dep(i, f"2.{i % 100}.0") for i in range(n))
    deps = "".join(dep(i, "") for i in range(n))
elif shape == "properties":
    props = "".join(f"<v.{i}>3.{i % 100}.0</v.{i}>" for i in range(n))
    deps = "".join(dep(i, f"${{v.{i}}}") for i in range(n))
elif shape == "modules":
    props = "".join(f"<v.{i}>3.{i % 100}.0</v.{i}>" for i in range(n))
    managed = "".join(dep(i, f"${{v.{i}}}") for i in range(n))
    deps = ""
    count = n // 250
    modules = "<modules>" + "".join(f"<module>m{k}</module>" for k in range(count)) + "</modules>"
    for k in range(count):
        folder = os.path.join(os.path.dirname(out), f"m{k}")
        os.makedirs(folder)
        with open(os.path.join(folder, "pom.xml"), "w") as f:
            f.write("<project><parent><groupId>org.example</groupId><artifactId>big</artifactId><version>1.0</version>"
                    f"</parent><artifactId>m{k}</artifactId><dependencies>"
                    + "".join(dep((k * 20 + j) % n, "") for j in range(20)) + "</dependencies></project>")
else:
    excl = lambda i: ("<exclusions>" + "".join(
        f"<exclusion><groupId>org.example.x{i % 13}</groupId><artifactId>gone-{i}-{k}</artifactId></exclusion>"
        for k in range(2)) + "</exclusions>")
    deps = "".join(dep(i, f"1.{i % 100}.0", excl(i)) for i in range(n))
with open(out, "w") as f:
    f.write('<?xml version="1.0" encoding="UTF-8"?>\n<project><modelVersion>4.0.0</modelVersion>'
            "<groupId>org.example</groupId><artifactId>big</artifactId><version>1.0</version>"
            f"<properties>{props}</properties>{modules}"
            f"<dependencyManagement><dependencies>{managed}</dependencies></dependencyManagement>"
            f"<dependencies>{deps}</dependencies></project>\n")
PY
}

# The peer reads the root POM and the POM of each module it lists into
# element trees and counts their elements.
cat >"$work/peer.py" <<'PY'
import os, sys
import xml.etree.ElementTree as tree

root = tree.parse(sys.argv[1]).getroot()
count = sum(1 for _ in root.iter())
for module in root.iter("module"):
    count += sum(1 for _ in tree.parse(os.path.join(os.path.dirname(sys.argv[1]), module.text, "pom.xml")).iter())
print(count)
PY
peer="/usr/bin/python3 $work/peer.py"
for n in $sizes; do
  for shape in $shapes; do
    mkdir "$work/$shape-$n"
    file="$work/$shape-$n/pom.xml"
    make "$shape" "$n" "$file"
    cat "$file" >/dev/null  # warm cache
    echo "resolved: $(HOME="$work/home" "$bench" "$file"), $(du -ch "$work/$shape-$n" | tail -1 | cut -f1)"
    /usr/bin/python3 "$root/bench/pairs.py" --title "POM resolver: $shape, N = $n" --ratio time \
      --pairs "$pairs" \
      --ours-name quorvex --ours "env HOME=$work/home $bench $file" \
      --peer-name python-etree --peer "$peer $file"
    echo "target: 50,000 dependencies in under 2 s"
    echo
    rm -rf "$work/$shape-$n"
  done
done
