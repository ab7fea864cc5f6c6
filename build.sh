#!/usr/bin/env bash
# Builds the calculator and starts it, or builds everything and runs every test.
#   ./build.sh run     build the program alone (release preset) into build/release, start it
#   ./build.sh test    build the program, tests and benchmarks (dev preset) into build/, test
#   ./build.sh build   build what ./build.sh test builds, and stop
#   ./build.sh web     build the web page into build-web/site and serve it at
#                      http://127.0.0.1:$PORT/ (PORT default 8080) until stopped
#   ./build.sh dist    make the source tarball of the last commit, and its SHA-256, in
#                      build/dist (DIST_DIR): the same commit gives the same bytes
# ./build.sh test and build also build the web page and its tests (into build-web/); test
# runs the native tests first, so their results come even where the web page cannot build.
# The Debian packages a command needs are installed when run as root; otherwise the exact
# apt-get line to run is printed (through sudo where there is sudo, else as root) and nothing
# is built. The sound headers are optional for run: without them it builds silent and says
# which package adds sound. Run as root (or through sudo) in a checkout that belongs to
# someone else, it installs the packages, then builds and runs as the checkout's owner, so
# nothing in it becomes root's. Without dpkg the check is skipped and CMake names whatever is
# missing. PERCENT_EXTRA_PACKAGES names more packages to take in the same step (CI's own
# tools), so the package lists are read once. Root also makes the system user percent-test
# for test and build, whom the sound tests run their PulseAudio server as (it will not run as
# root).
set -euo pipefail
cd "$(dirname "$0")"

# What the program needs to build.
program_packages=(
  cmake
  g++
  libncurses-dev
)
# The sound back ends' headers: without them the program builds silent.
sound_packages=(
  libpulse-dev
  libasound2-dev
)
# What the tests and benchmarks need beside it.
test_packages=(
  pkg-config
  libgtest-dev
  libbenchmark-dev
  libvterm-dev
  strace
  valgrind
  pulseaudio
  pulseaudio-utils
  libasound2-plugins
  groff
  mandoc
  ncurses-term
  xvfb
  xdotool
  imagemagick
  xterm
  rxvt-unicode
  stterm
  mlterm
  xfce4-terminal
  dbus-x11
  kitty
  alacritty
  tmux
  screen
  emacs-nox
  fonts-dejavu-core
)
# What the web page needs to build and serve, beside CMake (Node runs the build's steps for the
# page and its server).
web_packages=(
  emscripten
  fonts-pc
  nodejs
  python3
)
# What the web page's tests need beside it (and npm, when node brings none): a browser of each
# engine, WebKit's through its WebDriver in an X server (xvfb, above).
web_test_packages=(
  chromium
  firefox-esr
  webkit2gtk-driver
)

command=${1:-run}
optional=()
case $command in
  run)
    packages=("${program_packages[@]}")
    optional=("${sound_packages[@]}")
    ;;
  web) packages=(cmake "${web_packages[@]}") ;;
  dist) packages=(git gzip) ;;
  test | build)
    packages=("${program_packages[@]}" "${sound_packages[@]}" "${test_packages[@]}"
      "${web_packages[@]}" "${web_test_packages[@]}")
    command -v npm >/dev/null || packages+=(npm)
    ;;
  *)
    echo "usage: $0 run|test|build|web|dist" >&2
    exit 2
    ;;
esac

read -r -a extra_packages <<<"${PERCENT_EXTRA_PACKAGES:-}"
packages+=("${extra_packages[@]}")

# The packages of the list given that are not installed, into $missing.
find_missing() {
  missing=()
  local package
  for package in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
}

if ! command -v dpkg-query >/dev/null; then
  echo "dpkg-query not found (not Debian?): skipping the package check" >&2
else
  find_missing "${packages[@]}" "${optional[@]}"
  if ((${#missing[@]})); then
    if [[ $(id -u) == 0 ]]; then
      echo "Installing the Debian packages the build needs: ${missing[*]}" >&2
      apt-get update -qq
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
    else
      all_missing=("${missing[@]}")
      find_missing "${packages[@]}"
      if ((${#missing[@]})); then
        if command -v sudo >/dev/null; then
          echo "The build needs Debian packages that are missing. Install them with:" >&2
          echo "  sudo apt-get update && sudo apt-get install -y ${all_missing[*]}" >&2
        else
          echo "The build needs Debian packages that are missing. Install them as root:" >&2
          echo "  su -c 'apt-get update && apt-get install -y ${all_missing[*]}'" >&2
        fi
        exit 1
      fi
      # Only optional packages are missing: the build goes on without them.
      find_missing "${sound_packages[@]}"
      if ((${#missing[@]} == ${#sound_packages[@]})); then
        echo "Building without sound: libpulse-dev (or libasound2-dev) adds it." >&2
      fi
    fi
  fi
fi

if [[ $(id -u) == 0 && ($command == test || $command == build) ]] &&
  ! id percent-test >/dev/null 2>&1; then
  echo "Making the system user percent-test, whom the sound tests run PulseAudio as" >&2
  useradd --system --no-create-home --shell /usr/sbin/nologin percent-test
fi

# Root in someone else's checkout has installed what was needed; the build is the owner's, so
# that their next build finds nothing it cannot write. What an earlier build as root left
# behind is handed back first.
[[ $(id -u) != 0 ]] || owner=$(stat -c %u .)
if [[ $(id -u) == 0 && $owner != 0 ]]; then
  for tree in "${BUILD_DIR:-build}" "${WEB_BUILD_DIR:-build-web}" web/node_modules; do
    [[ ! -e $tree ]] || chown -R --from=0 "$owner:$(stat -c %g .)" "$tree"
  done
  script=$PWD/$(basename "$0")
  name=$(stat -c %U .)
  echo "Building as $name, the owner of this checkout" >&2
  if [[ $name == UNKNOWN ]]; then
    exec setpriv --reuid="$owner" --regid="$(stat -c %g .)" --clear-groups -- "$script" "$@"
  fi
  exec runuser -u "$name" -- "$script" "$@"
fi

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
build=${BUILD_DIR:-build}
web_build=${WEB_BUILD_DIR:-build-web}

# The web page with Debian's emscripten, its tests on (ON) or off (OFF). Debian's emscripten
# finds its JavaScript tools' modules in Debian's node module folder.
build_web() {
  export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}
  cmake --preset web -B "$web_build" "${generator[@]}" -DPERCENT_TESTS="$1" \
    -DCMAKE_TOOLCHAIN_FILE="$(em-config EMSCRIPTEN_ROOT)/cmake/Modules/Platform/Emscripten.cmake" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$(command -v node)" >/dev/null
  cmake --build "$web_build" --parallel
  if [[ $1 == ON && ! web/package-lock.json -ot web/node_modules/.package-lock.json ]]; then
    (cd web && npm ci --no-audit --no-fund >/dev/null)
  fi
}

case $command in
  run)
    [[ -f $build/release/CMakeCache.txt ]] ||
      cmake --preset release -B "$build/release" "${generator[@]}" >/dev/null
    cmake --build "$build/release" --parallel --target percent
    exec "$build/release/percent" "${@:2}"
    ;;
  test | build)
    [[ -f $build/CMakeCache.txt ]] || cmake --preset dev -B "$build" "${generator[@]}" >/dev/null
    cmake --build "$build" --parallel
    [[ $command == build ]] || ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)"
    build_web ON
    [[ $command == build ]] ||
      ctest --test-dir "$web_build" --output-on-failure --parallel "$(nproc)"
    ;;
  dist)
    # The committed tree alone, every file dated at the commit (git archive's own doing),
    # compressed without a name or time stamp.
    version=$(sed -n 's/^project(percent VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
    [[ -z $(git status --porcelain --untracked-files=no) ]] ||
      echo "Changes not committed are left out of the tarball" >&2
    dist=${DIST_DIR:-$build/dist}
    tarball=percent-$version.tar.gz
    mkdir -p "$dist"
    git archive --format=tar --prefix="percent-$version/" HEAD | gzip -9n >"$dist/$tarball"
    (cd "$dist" && sha256sum "$tarball" >"$tarball.sha256")
    echo "$dist/$tarball"
    ;;
  web)
    build_web OFF
    port=${PORT:-8080}
    echo "The calculator is at http://127.0.0.1:$port/ (Ctrl-C stops the server)"
    exec node web/tools/serve.mjs "$web_build/site" "$port"
    ;;
esac
