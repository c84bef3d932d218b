# Sourced by the scripts that point a launcher at the demo network.
#   vella_demo_env URL     exports the variables that send the launcher's API, mirror,
#                          Java and game-file requests to the demo server at URL
#   vella_demo_env_file F  writes those variables to F as "export" lines
#   vella_demo_start BUILD [OPTION...]   (after scripts/lib/private-display.sh) starts
#                          BUILD's demo server on BUILD/demo-net with those options,
#                          adds it to `pids` and points this shell at it
VELLA_DEMO_VARS=(VELLA_API_URL VELLA_API_FALLBACKS VELLA_MIRRORS VELLA_JAVA_RELEASES_URL VELLA_JAVA_BUILDS_URL
  VELLA_JAVA_PROXIES VELLA_GAME_META_URL VELLA_GAME_OBJECTS_URL NO_PROXY no_proxy)

vella_demo_env() {
  export VELLA_API_URL="$1" VELLA_API_FALLBACKS="" VELLA_MIRRORS="${VELLA_MIRRORS:-}"
  # The demo serves the Java runtime, the game's metadata and its objects too.
  export VELLA_JAVA_RELEASES_URL="$1" VELLA_JAVA_BUILDS_URL="$1" VELLA_JAVA_PROXIES=""
  export VELLA_GAME_META_URL="$1" VELLA_GAME_OBJECTS_URL="$1/objects"
  export NO_PROXY=127.0.0.1,localhost no_proxy=127.0.0.1,localhost
}

vella_demo_env_file() {
  local v
  for v in "${VELLA_DEMO_VARS[@]}"; do printf 'export %s=%q\n' "$v" "${!v}"; done >"$1.tmp"
  mv "$1.tmp" "$1"
}

vella_demo_start() {
  local build="$1" prog
  shift
  for prog in "$build/tests/vella-demo-server" "$build/vellaquint-launcher"; do
    [[ -x $prog ]] || { echo "missing $prog: build first (scripts/build.sh)" >&2; exit 1; }
  done
  scripts/demo-network.sh "$build/demo-net" >/dev/null
  "$build/tests/vella-demo-server" --port-file "$work/port" --data "$build/demo-net" "$@" >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 600); do [[ -s $work/port ]] && break; sleep 0.05; done
  [[ -s $work/port ]] || { echo "the demo server did not start" >&2; exit 1; }
  vella_demo_env "http://127.0.0.1:$(cat "$work/port")"
}
