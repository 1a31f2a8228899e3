# shellcheck shell=bash
# Shared by the Windows build scripts (sourced, not run): where the Windows libraries are
# cached, and how their Debian source packages are fetched.
shopt -s inherit_errexit
ZMT2_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
ZMT2_WIN_CACHE=${ZMT2_WIN_CACHE:-${HOME:-/root}/.cache/zmt2-win64}
ZMT2_TOOLCHAIN=$ZMT2_ROOT/cmake/mingw-w64-x86_64.cmake
ZMT2_MINGW=x86_64-w64-mingw32
ZMT2_SOURCES_LIST=/etc/apt/sources.list.d/zmt2-win64-src.sources
mkdir -p "$ZMT2_WIN_CACHE"

win_log() { echo "build-windows: $*" >&2; }


# apt-get, waiting for the lock other engineers' installs may hold.
win_apt() {
  for _ in $(seq 1 60); do
    if apt-get -o DPkg::Lock::Timeout=300 "$@"; then return 0; fi
    win_log "apt-get $1 failed (lock held?), retrying in 10 s"
    sleep 10
  done
  return 1
}

# Debian's source lines, in a sources file of our own, and the package lists they bring.
win_enable_sources() {
  local want
  want=$(sed -e 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  if [ -z "$want" ]; then
    want=$'Types: deb-src\nURIs: http://deb.debian.org/debian\nSuites: bookworm bookworm-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n\nTypes: deb-src\nURIs: http://deb.debian.org/debian-security\nSuites: bookworm-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg'
  fi
  if [ "$(cat "$ZMT2_SOURCES_LIST" 2>/dev/null)" != "$want" ]; then
    if [ "$(id -u)" -ne 0 ]; then
      win_log "Debian source lines missing: run once as root to add $ZMT2_SOURCES_LIST"; return 1
    fi
    printf '%s\n' "$want" > "$ZMT2_SOURCES_LIST"
    win_apt update -qq
  elif [ -z "$(apt-cache showsrc zlib 2>/dev/null | head -1)" ]; then
    [ "$(id -u)" -eq 0 ] && win_apt update -qq
  fi
}

# The versions of a Debian source package the lists know, newest first.
win_source_versions() {
  apt-cache showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -rVu
}

# Unpacks a Debian source package (patches applied) into a fresh folder under the cache's
# work area and prints the unpacked tree's path.
win_fetch_source() {
  local pkg=$1 version=$2 work=$ZMT2_WIN_CACHE/work/$1-${2#*:}
  rm -rf "$work" && mkdir -p "$work"
  if ! (cd "$work" && apt-get source -qq "$pkg=$version" >"$work.log" 2>&1); then
    grep -E '^E:' "$work.log" >&2 || true
    return 1
  fi
  find "$work" -mindepth 1 -maxdepth 1 -type d | head -1
}

# Builds a Debian source package into the cache unless done: win_debian_lib PKG NAME BUILDER
# runs "BUILDER SRC PREFIX" in the unpacked source and keeps the licence texts. Uses a version
# already built if there is one, else the newest the mirror really serves (a security update
# can be listed before its files arrive). Prints the cache folder.
win_debian_lib() {
  local pkg=$1 name=$2 builder=$3 v prefix src
  for v in $(win_source_versions "$pkg"); do
    prefix=$(win_prefix "$name" "$v")
    if [ -f "$prefix/.complete" ]; then echo "$prefix"; return 0; fi
  done
  mkdir -p "$ZMT2_WIN_CACHE/locks"
  exec 8>"$ZMT2_WIN_CACHE/locks/$name.lock"
  flock 8
  for v in $(win_source_versions "$pkg"); do
    prefix=$(win_prefix "$name" "$v")
    if [ -f "$prefix/.complete" ]; then exec 8>&-; echo "$prefix"; return 0; fi
    if ! src=$(win_fetch_source "$pkg" "$v"); then
      win_log "$pkg $v is listed but not served; trying an older one"; continue
    fi
    win_log "building $name $v into $prefix"
    rm -rf "$prefix"
    "$builder" "$src" "$prefix" >&2
    win_keep_licences "$name" "$src" "$prefix"
    rm -rf "$(dirname "$src")"
    touch "$prefix/.complete"
    exec 8>&-
    echo "$prefix"; return 0
  done
  win_log "cannot fetch the source package $pkg (run scripts/windows/setup)"
  return 1
}

# The cache folder of one library: <name>-<Debian version without epoch>.
win_prefix() { echo "$ZMT2_WIN_CACHE/$1-${2#*:}"; }

# Keeps a library's licence texts with it: Debian's copyright file and the upstream ones.
win_keep_licences() {
  local name=$1 src=$2 prefix=$3 f
  mkdir -p "$prefix/licenses"
  cp "$src/debian/copyright" "$prefix/licenses/$name-copyright.txt"
  for f in LICENSE LICENSE.md LICENSE.txt COPYING COPYING.txt README.ijg; do
    [ -f "$src/$f" ] && cp "$src/$f" "$prefix/licenses/$name-$f"
  done
  return 0
}

# Runs "$@" (the builder of one library) unless the library's folder is complete; one
# builder at a time per library, so parallel scripts share the work.
win_cached() {
  local name=$1 prefix=$2; shift 2
  mkdir -p "$ZMT2_WIN_CACHE/locks"
  (
    flock 9
    if [ -f "$prefix/.complete" ]; then exit 0; fi
    win_log "building $name into $prefix"
    rm -rf "$prefix"
    "$@"
    touch "$prefix/.complete"
  ) 9>"$ZMT2_WIN_CACHE/locks/$name.lock"
}
