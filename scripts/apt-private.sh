# Sourced by the scripts that fetch Debian source packages (mingw-libs.sh,
# libfyaml-source.sh): an apt configuration of their own in a temporary
# folder, so the system's apt files are only read and no mirror is named
# here. The deb-src entries mirror the system's deb entries (same mirrors,
# suites and keys), so the sources are those of the installed binaries.
#
# apt_private_setup <folder>   fills the array apt_opts with the options that
#                              make apt-get and apt-cache use it
apt_private_setup() {
  local apt_dir="$1/apt" f
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -nE 's/^deb([[:space:]])/deb-src\1/p' "$f" >"$apt_dir/sources.list.d/$(basename "$f").list"
  done
  apt_opts=(
    -o "Dir::Etc::SourceList=$apt_dir/sources.list.d/none"
    -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "Debug::NoLocking=true"
    -o "APT::Sandbox::User=$(id -un)"
  )
}
