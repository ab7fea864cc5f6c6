#!/usr/bin/env bash
# Builds the calculator, its tests and its benchmarks into build/, then runs one of them.
#   ./build.sh run     build, then start the calculator
#   ./build.sh test    build, then run every test
# Debian packages the build needs are installed when run as root; otherwise the exact
# apt-get line to run is printed and nothing is built.
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ pkg-config libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
  libpulse-dev libasound2-dev libncurses-dev strace)
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  if [[ $(id -u) == 0 ]]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "The build needs Debian packages that are missing. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
build=${BUILD_DIR:-build}
[[ -f $build/CMakeCache.txt ]] || cmake --preset dev -B "$build" "${generator[@]}" >/dev/null
cmake --build "$build" --parallel

case ${1:-run} in
  run) exec "$build/percent" ;;
  test) ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" ;;
  build) ;;
  *) echo "usage: $0 run|test|build" >&2; exit 2 ;;
esac
