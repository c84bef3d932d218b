# Sourced by the scripts that point a launcher at the demo network.
#   vella_demo_env URL     exports the variables that send the launcher's API, mirror,
#                          Java and game-file requests to the demo server at URL
#   vella_demo_env_file F  writes those variables to F as "export" lines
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
