#!/usr/bin/env bash
# Checks build.sh's own logic without building anything: which packages each command asks
# for, what it says to a user and to root, that it goes on without dpkg, and that "run"
# builds the program alone and starts it with the arguments given. The commands it calls
# (id, dpkg-query, apt-get, cmake, the program) are stand-ins that log their arguments.
#   CheckBuildScript.sh <source directory>
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# A directory of stand-ins, plus the real tools build.sh uses for itself.
bin=$work/bin
mkdir -p "$bin"
for tool in bash dirname grep; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
cat >"$bin/id" <<'STAND_IN'
#!/bin/sh
echo "$FAKE_UID"
STAND_IN
cat >"$bin/dpkg-query" <<'STAND_IN'
#!/bin/sh
[ "$FAKE_INSTALLED" = yes ] && printf 'install ok installed'
[ "$FAKE_INSTALLED" = yes ]
STAND_IN
# The stand-ins expand their arguments when they run, not when they are written.
# shellcheck disable=SC2016
for tool in apt-get cmake; do
  printf '#!/bin/sh\necho "%s $*" >>"$FAKE_LOG"\n' "$tool" >"$bin/$tool"
done
chmod +x "$bin"/*
build=$work/build
mkdir -p "$build/release"
# shellcheck disable=SC2016
printf '#!/bin/sh\necho "percent $*" >>"$FAKE_LOG"\n' >"$build/release/percent"
chmod +x "$build/release/percent"

# Runs build.sh with the stand-ins: uid, packages installed (yes/no), then its arguments.
# Leaves the status in $status, standard error in $err and the calls in $calls.
run() {
  local uid=$1 installed=$2
  shift 2
  : >"$work/log"
  err=$(env -i PATH="$bin" FAKE_UID="$uid" FAKE_INSTALLED="$installed" FAKE_LOG="$work/log" \
    BUILD_DIR="$build" "$bin/bash" "$source_dir/build.sh" "$@" 2>&1 >/dev/null)
  status=$?
  calls=$(cat "$work/log")
}

# A user without the packages is told the one line to run, for the command's packages only.
run 1000 no run
install_line=$(grep -E '^  sudo apt-get update && sudo apt-get install -y ' <<<"$err")
[[ $status == 1 ]] || fail "run as a user without packages: status $status"
[[ -n $install_line ]] || fail "run as a user: no install line in: $err"
[[ " $install_line " == *" cmake "* && " $install_line " == *" g++ "* ]] ||
  fail "run: the program's packages are not all asked for: $install_line"
[[ " $install_line " != *" libgtest-dev "* && " $install_line " != *" mandoc "* ]] ||
  fail "run asks for packages only the tests need: $install_line"
[[ -z $calls ]] || fail "run as a user without packages went on: $calls"

run 1000 no test
[[ " $err " == *" libgtest-dev "* && " $err " == *" mandoc "* ]] ||
  fail "test does not ask for the tests' packages: $err"
[[ " $err " == *" emscripten "* && " $err " == *" chromium "* ]] ||
  fail "test does not ask for the web page's packages: $err"

# The web page needs emscripten, the font and a server, not the terminal's or the tests'.
run 1000 no web
install_line=$(grep -E '^  sudo apt-get update && sudo apt-get install -y ' <<<"$err")
[[ $status == 1 && " $install_line " == *" emscripten "* && " $install_line " == *" fonts-pc "* &&
  " $install_line " == *" python3 "* ]] || fail "web: status $status, asks for: $install_line"
[[ " $install_line " != *" g++ "* && " $install_line " != *" chromium "* ]] ||
  fail "web asks for packages it does not need: $install_line"

# Root is told what will be installed, then it is installed, then the build goes on.
run 0 no run
[[ $err == *"Installing the Debian packages the build needs: cmake "* ]] ||
  fail "run as root does not say what it installs: $err"
[[ $calls == "apt-get update -qq"$'\n'"apt-get install -y -qq cmake "* ]] ||
  fail "run as root did not update and install first: $calls"

# Without dpkg-query: one line, and on to CMake: the release preset, the program alone, then
# the program with the arguments given.
rm "$bin/dpkg-query"
run 1000 no run --no-sound --colors=256
[[ $status == 0 ]] || fail "run without dpkg: status $status: $err"
[[ $err == "dpkg-query not found (not Debian?): skipping the package check" ]] ||
  fail "run without dpkg says: $err"
expected="cmake --preset release -B $build/release
cmake --build $build/release --parallel --target percent
percent --no-sound --colors=256"
[[ $calls == "$expected" ]] || fail "run without dpkg called:"$'\n'"$calls"$'\n'"not:"$'\n'"$expected"

run 1000 no bogus
[[ $status == 2 && $err == usage:* ]] || fail "an unknown command: status $status: $err"

exit $((failures > 0))
