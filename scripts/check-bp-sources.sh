#!/usr/bin/env bash
# Checks that a module's sources in Android.bp (with its defaults) and a source list in a
# CMakeLists.txt are the same set; prints a diff when they are not. By default the library's:
# module librsu_simlock and RSU_SIMLOCK_SOURCES with RSU_SIMLOCK_VENDOR_SOURCES (its platform
# file) in src/CMakeLists.txt. VARIABLE may name several lists, joined by commas. The lists'
# entries are relative to the folder of their CMakeLists.txt.
#   scripts/check-bp-sources.sh [REPO_ROOT [MODULE CMAKE_LISTS VARIABLE]]
#   e.g. scripts/check-bp-sources.sh . librsu_simlock_jni src/jni/CMakeLists.txt RSU_SIMLOCK_JNI_SOURCES
#        scripts/check-bp-sources.sh . librsu_simlock_ndk src/CMakeLists.txt \
#          RSU_SIMLOCK_SOURCES,RSU_SIMLOCK_NDK_SOURCES
set -euo pipefail
usage() { echo "usage: scripts/check-bp-sources.sh [REPO_ROOT [MODULE CMAKE_LISTS VARIABLE]]"; }
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    -*) echo "check-bp-sources: unknown option: $arg" >&2; usage >&2; exit 2 ;;
  esac
done
case "$#" in
  0 | 1 | 4) ;;
  *) echo "check-bp-sources: REPO_ROOT, then MODULE, CMAKE_LISTS and VARIABLE together" >&2
     usage >&2; exit 2 ;;
esac
root="${1:-$(dirname "$0")/..}"
bp="$root/Android.bp"
module="${2:-librsu_simlock}"
cmake_rel="${3:-src/CMakeLists.txt}"
variable="${4:-RSU_SIMLOCK_SOURCES,RSU_SIMLOCK_VENDOR_SOURCES}"
cmake_lists="$root/$cmake_rel"
prefix="$(dirname "$cmake_rel")/"

# Blueprint: a tiny tokenizer and parser for the subset a module definition uses. Only top-level
# properties are read; srcs in arch: or target: variants, which this library does not use, make
# the check fail rather than be skipped.
bp_sources() {
  awk -v want="$module" '
    function fail(msg) { print "check-bp-sources: Android.bp: " msg > "/dev/stderr"; bad = 1; exit 1 }
    { sub(/\/\/.*$/, ""); text = text $0 "\n" }
    END {
      if (bad) exit 1
      n = 0
      while (length(text) > 0) {
        if (match(text, /^[ \t\r\n]+/)) { text = substr(text, RLENGTH + 1); continue }
        if (match(text, /^"[^"]*"/) || match(text, /^[A-Za-z0-9_.]+/) || match(text, /^[{}\[\]:,=+]/)) {
          tok[++n] = substr(text, 1, RLENGTH); text = substr(text, RLENGTH + 1); continue
        }
        fail("cannot read near: " substr(text, 1, 20))
      }
      depth = 0; prop = ""; inlist = 0
      for (i = 1; i <= n; i++) {
        t = tok[i]
        if (t == "{") { if (depth == 0) { mod++; name[mod] = "" } depth++; continue }
        if (t == "}") { depth--; continue }
        if (depth == 1 && tok[i + 1] == ":") { prop = t; i++; continue }
        if (depth > 1 && (t == "srcs" || t == "exclude_srcs") && tok[i + 1] == ":") nested[mod] = 1
        if (depth != 1) continue
        if (t == "[") { inlist = 1; continue }
        if (t == "]") { inlist = 0; prop = ""; continue }
        if (t ~ /^"/) {
          v = substr(t, 2, length(t) - 2)
          if (prop == "name" && !inlist) name[mod] = v
          else if (prop == "srcs" && inlist) srcs[mod] = srcs[mod] v "\n"
          else if (prop == "defaults" && inlist) defs[mod] = defs[mod] v "\n"
          else if (prop == "exclude_srcs") excl[mod] = 1
        }
      }
      for (m = 1; m <= mod; m++) byname[name[m]] = m
      if (!(want in byname)) fail("no module named " want)
      emit(byname[want])
    }
    function emit(m,   k, parts, cnt) {
      if (excl[m]) fail(name[m] ": exclude_srcs is not understood by this check")
      if (nested[m]) fail(name[m] ": srcs inside arch:, target: or the like are not understood by this check")
      printf "%s", srcs[m]
      cnt = split(defs[m], parts, "\n")
      for (k = 1; k <= cnt; k++) {
        if (parts[k] == "") continue
        if (!(parts[k] in byname)) fail("no defaults module named " parts[k])
        emit(byname[parts[k]])
      }
    }
  ' "$bp"
}

# CMake: the words of set(<variable> ...), relative to the repository. awk reads to the end: one
# that stopped early would leave sed writing into a closed pipe (SIGPIPE, and pipefail fails the
# script without a word).
cmake_sources() {
  local var
  for var in ${variable//,/ }; do cmake_list "$var"; done
}
cmake_list() {
  sed -e 's/#.*$//' "$cmake_lists" |
    awk -v var="$1" -v prefix="$prefix" -v file="$cmake_rel" '
      found { next }
      !on && match($0, "set\\(" var "([ \t]|$)") { on = 1; $0 = substr($0, RSTART + length(var) + 4) }
      on {
        done = sub(/\).*$/, "")
        cnt = split($0, w, /[ \t]+/)
        for (k = 1; k <= cnt; k++) if (w[k] != "") print prefix w[k]
        if (done) found = 1
      }
      END { if (!found) { print "check-bp-sources: no set(" var " ...) in " file > "/dev/stderr"; exit 1 } }
    '
}

bp_list="$(bp_sources)"
cmake_list="$(cmake_sources)"
if grep -q '[*?]' <<<"$bp_list"; then
  echo "check-bp-sources: Android.bp lists $module sources by pattern; list them one by one" >&2
  exit 1
fi
if [ -z "$bp_list" ] || [ -z "$cmake_list" ]; then
  echo "check-bp-sources: an empty source list (Android.bp: ${bp_list:-none}, CMake: ${cmake_list:-none})" >&2
  exit 1
fi
if ! diff -u --label "Android.bp ($module)" --label "$cmake_rel ($variable)" \
    <(sort -u <<<"$bp_list") <(sort -u <<<"$cmake_list") >&2; then
  echo "check-bp-sources: the two source lists differ (diff above); make them the same set" >&2
  exit 1
fi
echo "check-bp-sources: $(wc -l < <(sort -u <<<"$bp_list")) sources agree"
