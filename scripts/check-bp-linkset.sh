#!/usr/bin/env bash
# Checks that the modules a vendor app loads (the library and its JNI library) are built for the
# vendor partition and link only libraries that the app's linker namespace provides there: the
# LLNDK (libc, libm, libdl, liblog), VNDK-SP (libc++, libcutils, libutils, libbase) and the
# project's own modules. The platform's native loader gives a vendor app's JNI library nothing
# else: libnativehelper, for one, lives in the runtime's own module and is not in that namespace,
# so a JNI library linking it fails to load on the device. The glibc arm64 builds here cannot
# show a device's link set, so this reads Android.bp: bpfmt parses it and prints its canonical
# form, whose layout the reading below relies on. shared_libs and runtime_libs count, at any depth
# of a module and of the cc_defaults it names.
# The NDK flavour's modules (librsu_simlock_ndk, librsu_simlock_jni_ndk), which an app carries in
# its APK, are held to an ordinary app's namespace instead: built against the NDK (sdk_version
# set, no vendor property) and linking only the NDK's public libraries
# (public.libraries.android.txt of ../shared/platform-libs, or RSU_PUBLIC_LIBRARIES) and their
# own modules.
#   scripts/check-bp-linkset.sh [REPO_ROOT]
set -euo pipefail
usage() { echo "usage: scripts/check-bp-linkset.sh [REPO_ROOT]   (checks REPO_ROOT/Android.bp; default: this repository)"; }
for arg in "$@"; do
  case "$arg" in
    -h | --help) usage; exit 0 ;;
    -*) echo "check-bp-linkset.sh: unknown option: $arg" >&2; usage >&2; exit 2 ;;
  esac
done
[ "$#" -le 1 ] || { echo "check-bp-linkset.sh: one REPO_ROOT at most" >&2; usage >&2; exit 2; }
root="${1:-$(dirname "$0")/..}"
bp="$root/Android.bp"

# The modules checked, and what the vendor partition's namespace provides them.
modules=(librsu_simlock librsu_simlock_jni)
llndk=(libc libm libdl liblog)
vndk_sp=(libc++ libcutils libutils libbase)
own=(librsu_simlock)
ndk_modules=(librsu_simlock_ndk librsu_simlock_jni_ndk)
ndk_own=(librsu_simlock_ndk)
public_list="${RSU_PUBLIC_LIBRARIES:-$(dirname "$0")/../../shared/platform-libs/libnativeloader/public.libraries.android.txt}"
if [ ! -f "$public_list" ]; then
  echo "check-bp-linkset: $public_list not found (RSU_PUBLIC_LIBRARIES names the platform's public.libraries.android.txt)" >&2
  exit 1
fi
# libc.so -> libc: the module names of the NDK's public libraries.
mapfile -t ndk_public < <(awk '!/^#/ && NF { sub(/\.so$/, "", $1); print $1 }' "$public_list")

if ! command -v bpfmt >/dev/null; then
  echo "check-bp-linkset: bpfmt not found: install blueprint-tools (scripts/install-deps.sh does)" >&2
  exit 1
fi
if ! canonical="$(bpfmt -o "$bp" 2>&1)"; then
  printf '%s\n' "$canonical" >&2
  echo "check-bp-linkset: Android.bp does not parse (bpfmt's error above)" >&2
  exit 1
fi

# One line per fact: "MODULE vendor PROPERTY" (vendor or vendor_available set to true),
# "MODULE defaults NAME", "MODULE lib NAME" (shared_libs, runtime_libs).
facts="$(printf '%s\n' "$canonical" | awk '
  /^[a-z_]+ \{$/ { module = ""; depth = 1; next }
  /^}$/ { module = ""; depth = 0; next }
  depth == 0 { next }
  /^    name: "/ { line = $0; sub(/^    name: "/, "", line); sub(/",$/, "", line); module = line; next }
  module == "" { next }
  /^    (vendor|vendor_available): true,$/ { line = $0; sub(/^ +/, "", line); sub(/:.*/, "", line)
                                              print module, "vendor", line; next }
  /^    sdk_version: "/ { line = $0; sub(/^    sdk_version: "/, "", line); sub(/",$/, "", line)
                         print module, "sdk", line; next }
  /^ +(shared_libs|runtime_libs|defaults): \[/ {
    kind = ($0 ~ /defaults:/) ? "defaults" : "lib"
    if ($0 ~ /\],?$/) {  # a list on one line
      line = $0; sub(/^[^\[]*\[/, "", line); sub(/\],?$/, "", line)
      n = split(line, items, ",")
      for (i = 1; i <= n; i++) { item = items[i]; gsub(/[ "]/, "", item); if (item != "") print module, kind, item }
    } else {
      inlist = kind
    }
    next
  }
  inlist != "" && /^ +\],?$/ { inlist = ""; next }
  inlist != "" { item = $0; gsub(/[ ",]/, "", item); if (item != "") print module, inlist, item; next }
')"

# MODULE's libraries, with those of its defaults (recursively).
libs_of() {
  local module="$1" d
  awk -v m="$module" '$1 == m && $2 == "lib" { print $3 }' <<<"$facts"
  for d in $(awk -v m="$module" '$1 == m && $2 == "defaults" { print $3 }' <<<"$facts"); do
    libs_of "$d"
  done
}

allowed=" ${llndk[*]} ${vndk_sp[*]} ${own[*]} "
failed=0
for module in "${modules[@]}"; do
  if ! grep -q "^    name: \"$module\",$" <<<"$canonical"; then
    echo "check-bp-linkset: no module $module in Android.bp" >&2
    failed=1
    continue
  fi
  if ! awk -v m="$module" '$1 == m && $2 == "vendor" { found = 1 } END { exit !found }' <<<"$facts"; then
    echo "check-bp-linkset: $module is not built for the vendor partition (neither vendor: true nor vendor_available: true): a vendor app's namespace cannot load it" >&2
    failed=1
  fi
  libs="$(libs_of "$module" | sort -u | tr '\n' ' ')"
  refused=""
  for lib in $libs; do
    case "$allowed" in *" $lib "*) ;; *) refused="$refused $lib" ;; esac
  done
  if [ -n "$refused" ]; then
    echo "check-bp-linkset: $module links${refused}, which a vendor app's linker namespace does not provide (only the LLNDK: ${llndk[*]}; VNDK-SP: ${vndk_sp[*]}; and ${own[*]})" >&2
    failed=1
  else
    echo "check-bp-linkset: $module links ${libs:-nothing }(all in a vendor app's namespace)"
  fi
done

ndk_allowed=" ${ndk_public[*]} ${ndk_own[*]} "
for module in "${ndk_modules[@]}"; do
  if ! grep -q "^    name: \"$module\",$" <<<"$canonical"; then
    echo "check-bp-linkset: no module $module in Android.bp" >&2
    failed=1
    continue
  fi
  if awk -v m="$module" '$1 == m && $2 == "vendor" { found = 1 } END { exit !found }' <<<"$facts"; then
    echo "check-bp-linkset: $module is built for the vendor partition: an app carries it in its APK, built against the NDK" >&2
    failed=1
  fi
  if ! awk -v m="$module" '$1 == m && $2 == "sdk" { found = 1 } END { exit !found }' <<<"$facts"; then
    echo "check-bp-linkset: $module has no sdk_version: it would build against the platform's libraries, not the NDK's" >&2
    failed=1
  fi
  libs="$(libs_of "$module" | sort -u | tr '\n' ' ')"
  refused=""
  for lib in $libs; do
    case "$ndk_allowed" in *" $lib "*) ;; *) refused="$refused $lib" ;; esac
  done
  if [ -n "$refused" ]; then
    echo "check-bp-linkset: $module links${refused}, which an app's linker namespace does not provide (only the NDK's public libraries and ${ndk_own[*]})" >&2
    failed=1
  else
    echo "check-bp-linkset: $module links ${libs:-nothing }(all NDK public libraries or its own)"
  fi
done
[ "$failed" -eq 0 ] || exit 1
echo "check-bp-linkset: ${modules[*]} are vendor modules with a link set a vendor app can load"
echo "check-bp-linkset: ${ndk_modules[*]} are NDK modules with a link set an app's own namespace can load"
