# Shared by the scripts: package checks and the build.  Sourced, not run.
set -euo pipefail
ZELK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The Debian packages that building and testing need.
ZELK_BUILD_PACKAGES=(g++ cmake make pkg-config libboost-dev libexpat1-dev nlohmann-json3-dev
                     robin-map-dev)
ZELK_TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev libpugixml-dev libtinyxml2-dev
                    libpng-dev chromium binutils python3 parallel openssh-server
                    openssh-client)
# Node and npm read the MCAP recordings back in the tests.  Debian packages them apart;
# a machine whose Node came from elsewhere with its own npm (the two then conflict with
# Debian's npm package) is taken as it is.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  ZELK_TEST_PACKAGES+=(nodejs npm)
fi

# Installs what is missing when run as root; otherwise prints the exact command and stops.
zelk_ensure_packages() {
  local missing=() package
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: ${missing[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
  else
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
}

# ZELK_JOBS overrides the number of parallel jobs (several builds sharing one machine).
zelk_jobs() { echo "${ZELK_JOBS:-$(nproc 2>/dev/null || echo 2)}"; }

# zelk_build <build dir> <cmake options...>: build progress goes to stderr, so that a
# command's standard output stays its own (the simulator's is the brain's trace).
zelk_build() {
  local dir=$1; shift
  cmake -S "$ZELK_ROOT" -B "$dir" "$@" >&2
  cmake --build "$dir" -j "$(zelk_jobs)" >&2
}
