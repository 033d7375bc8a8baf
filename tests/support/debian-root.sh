# A minimal Debian 12 root (debootstrap --variant=minbase bookworm), made once and kept as a
# tarball under build/, so that each test starts from a fresh copy in seconds. Source it.
#
#   kovra_root_make CACHE-DIR      the tarball in CACHE-DIR (made on the first call); its path in
#                                  $kovra_root_tar, or non-zero with the reason in $kovra_root_why
#   kovra_root_unpack TAR DIR      a fresh root in DIR, with /proc and a /dev/pts of its own
#   kovra_root_release DIR         unmounts what kovra_root_unpack mounted and removes DIR

# The mirror of the system's own apt configuration for bookworm's main (deb822 or one-line).
kovra_root_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && suites ~ /(^| )bookworm( |$)/ && uri != "") { print uri; found = 1 }
        types = ""; suites = ""; uri = ""
      }
      /^[ \t]*$/ { flush(); next }
      /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
      /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
      /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uri = $1 }
      END { flush() }
    ' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -n -E 's/^deb[ \t]+(\[[^]]*\][ \t]+)?([^ \t]+)[ \t]+bookworm[ \t].*/\2/p' "$f"
  done
}

kovra_root_make() {
  local cache=$1 mirror work
  kovra_root_tar=$cache/bookworm-minbase.tar
  [ -s "$kovra_root_tar" ] && return 0
  kovra_root_why=
  if [ "$(id -u)" -ne 0 ]; then kovra_root_why="not root (debootstrap, chroot and mount need it)"; fi
  if [ -z "$kovra_root_why" ] && ! command -v debootstrap >/dev/null; then
    kovra_root_why="no debootstrap (scripts/setup installs it)"
  fi
  mirror=$(kovra_root_mirror | head -n 1)
  if [ -z "$kovra_root_why" ] && [ -z "$mirror" ]; then
    kovra_root_why="no bookworm source in the apt configuration"
  fi
  [ -z "$kovra_root_why" ] || return 1
  mkdir -p "$cache"
  work=$(mktemp -d "$cache/make.XXXXXX")
  echo "--- debootstrap --variant=minbase bookworm (once; kept as $kovra_root_tar)"
  if ! debootstrap --variant=minbase bookworm "$work/root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    kovra_root_why="debootstrap failed (no network?): $(tail -n 3 "$work/debootstrap.log" | tr '\n' ' ')"
    umount -R "$work/root/proc" 2>/dev/null
    rm -rf "$work"
    return 1
  fi
  # apt's cache of the packages debootstrap fetched goes: the tests install from the mirror.
  rm -rf "$work/root/var/cache/apt/archives/"*.deb
  tar -C "$work/root" -cf "$work/root.tar" . && mv "$work/root.tar" "$kovra_root_tar"
  rm -rf "$work"
  [ -s "$kovra_root_tar" ]
}

kovra_root_unpack() {
  local tar=$1 dir=$2
  mkdir -p "$dir" && tar -C "$dir" -xf "$tar" || return 1
  mount -t proc proc "$dir/proc" || return 1
  # debootstrap made the root's own device nodes; the ptys come from a devpts of its own.
  mkdir -p "$dir/dev/pts"
  mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts "$dir/dev/pts" || return 1
  rm -f "$dir/dev/ptmx" && ln -s pts/ptmx "$dir/dev/ptmx"
  cp /etc/resolv.conf "$dir/etc/resolv.conf" 2>/dev/null
  return 0
}

kovra_root_release() {
  local dir=$1 m
  [ -d "$dir" ] || return 0
  for m in dev/pts proc; do
    mountpoint -q "$dir/$m" 2>/dev/null && umount -l "$dir/$m"
  done
  # Nothing may be left mounted when the copy goes (the bind of /dev above all).
  if grep -qF " $(cd "$dir" && pwd)/" /proc/mounts; then
    echo "kovra_root_release: $dir still has mounts; not removed"
    return 1
  fi
  rm -rf --one-file-system "$dir"
}
