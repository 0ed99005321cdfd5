# Sourced by the scripts whose only argument is an optional BUILD_DIR, after their usage():
#   build_dir_arg DEFAULT "$@"
# sets `build` to the argument or DEFAULT; answers --help with the usage on stdout (exit 0), and
# refuses an unknown option or a second argument on stderr (exit 2), before anything is done.
build_dir_arg() {
  local default="$1" name
  shift
  name="$(basename "$0")"
  local args=()
  while [ "$#" -gt 0 ]; do
    case "$1" in
      -h | --help) usage; exit 0 ;;
      --) shift; args+=("$@"); break ;;
      -*) echo "$name: unknown option: $1" >&2; usage >&2; exit 2 ;;
      *) args+=("$1") ;;
    esac
    shift
  done
  if [ "${#args[@]}" -gt 1 ]; then
    echo "$name: one BUILD_DIR at most, not: ${args[*]}" >&2
    usage >&2
    exit 2
  fi
  build="${args[0]:-$default}"
}
