# shellcheck shell=bash
# shellcheck disable=SC2034 # staged and staged_why are read by the caller
# Sourced by test scripts that run a program of the build as another uid. The build tree may lie
# under a folder that uid cannot enter (a clone in root's home, any home of mode 0700); there its
# dynamic loader cannot even open the libraries the program names. stage_for_uid copies the program
# and each library of the build it needs, and that uid cannot read where it is, into a folder of
# mode 0755 under /tmp, and leaves the command that runs the staged copy as that uid in the array
# `staged` (LD_LIBRARY_PATH points at the folder, ahead of the program's RUNPATH). It returns 1
# with the reason in `staged_why` when that uid cannot run the copy either; the caller then skips
# what needs it, saying why.
#   stage_for_uid UID PROGRAM PROBE_ARGS...   (PROGRAM run with PROBE_ARGS must exit 0)
# PROGRAM may be an ELF file or the wrapper a cross or valgrind build makes (exec EMULATOR...
# "TARGET" "$@"), whose TARGET is staged in its place. The folder is removed by stage_cleanup.

staged=()
staged_why=
stage_dir=

stage_cleanup() {
  if [ -n "$stage_dir" ]; then rm -rf "$stage_dir"; fi
  stage_dir=
}

# as_uid UID COMMAND...: COMMAND as UID and its own group, with no supplementary groups.
as_uid() {
  local uid=$1
  shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups "$@"
}

# The libraries an ELF file names (DT_NEEDED) and the folders it names to find them (DT_RUNPATH or
# DT_RPATH, $ORIGIN resolved), one a line, as "needed NAME" and "path DIR".
stage_dynamic_entries() {
  local file=$1 origin
  origin=$(dirname "$file")
  LC_ALL=C readelf -d "$file" 2>/dev/null | sed -n \
    -e 's/.*(NEEDED).*\[\(.*\)\]$/needed \1/p' \
    -e 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/path \2/p' |
    while read -r kind value; do
      if [ "$kind" = path ]; then
        tr ':' '\n' <<<"${value//\$ORIGIN/$origin}" | sed 's/^/path /'
      else
        printf 'needed %s\n' "$value"
      fi
    done
}

# stage_libraries UID FILE: copies into $stage_dir each library FILE needs that lies in one of
# FILE's own folders and that UID cannot read there, then does the same for each copied one.
stage_libraries() {
  local uid=$1 file=$2 entries name dir found
  entries=$(stage_dynamic_entries "$file")
  local -a dirs=()
  while read -r kind value; do [ "$kind" = path ] && dirs+=("$value"); done <<<"$entries"
  while read -r kind name; do
    [ "$kind" = needed ] || continue
    [ -e "$stage_dir/$name" ] && continue
    found=
    for dir in "${dirs[@]}"; do
      if [ -e "$dir/$name" ]; then found="$dir/$name"; break; fi
    done
    # Not in the program's own folders: the system's, where every uid may read.
    [ -n "$found" ] || continue
    as_uid "$uid" test -r "$found" 2>/dev/null && continue
    cp -L "$found" "$stage_dir/$name" || return 1
    chmod 0755 "$stage_dir/$name"
    stage_libraries "$uid" "$found" || return 1
  done <<<"$entries"
}

stage_for_uid() {
  local uid=$1 program=$2
  shift 2
  staged=()
  staged_why=
  stage_cleanup
  stage_dir=$(mktemp -d /tmp/rsu-staged.XXXXXX) || { staged_why="mktemp failed"; return 1; }
  chmod 0755 "$stage_dir"
  local target=$program wrapper=
  if [ "$(head -c 2 "$program")" = '#!' ]; then
    # A wrapper: its target is the word before "$@".
    target=$(sed -n 's/.*"\([^"]*\)" "\$@"$/\1/p' "$program" | tail -n 1)
    if [ -z "$target" ] || [ ! -f "$target" ]; then
      staged_why="$program is a wrapper whose program cannot be found in it"
      return 1
    fi
    wrapper=$stage_dir/$(basename "$program").wrapper
  fi
  local copy
  copy=$stage_dir/$(basename "$target")
  if ! cp -L "$target" "$copy" || ! chmod 0755 "$copy"; then
    staged_why="cannot copy $target"
    return 1
  fi
  if ! stage_libraries "$uid" "$target"; then
    staged_why="cannot copy the libraries of $target"
    return 1
  fi
  local run=$copy
  if [ -n "$wrapper" ]; then
    # The wrapper's own line with the staged copy in place of its target.
    local escaped=${target//\//\\/}
    sed "s/\"$escaped\" \"\\\$@\"$/\"${copy//\//\\/}\" \"\$@\"/" "$program" >"$wrapper"
    chmod 0755 "$wrapper"
    run=$wrapper
  fi
  staged=(as_uid "$uid" env "LD_LIBRARY_PATH=$stage_dir${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
          "$run")
  local out
  if ! out=$(cd / && "${staged[@]}" "$@" 2>&1 >/dev/null); then
    staged_why="uid $uid cannot run $run even from $stage_dir: ${out:-no message}"
    staged=()
    return 1
  fi
}
