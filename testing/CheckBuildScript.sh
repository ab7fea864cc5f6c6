#!/usr/bin/env bash
# Checks build.sh's own logic without building anything: which packages each command asks
# for, what it says to a user (with sudo or without) and to root, that it goes on without dpkg
# and without the optional sound headers, that root builds as the checkout's owner, that
# "test" runs the native tests before it builds the web page, that "run" builds the program
# alone and starts it with the arguments given, and that root makes the user the sound tests
# need. The commands it calls (id, stat, dpkg-query, apt-get, useradd, runuser, cmake, ctest,
# the program...) are stand-ins that log their arguments.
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
for tool in bash dirname basename grep; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
# id -u is FAKE_UID; id of a user succeeds once useradd has made one.
cat >"$bin/id" <<'STAND_IN'
#!/bin/sh
if [ "$1" = -u ]; then echo "$FAKE_UID"; else [ -e "$FAKE_LOG.user" ]; fi
STAND_IN
cat >"$bin/useradd" <<'STAND_IN'
#!/bin/sh
echo "useradd $*" >>"$FAKE_LOG"
: >"$FAKE_LOG.user"
STAND_IN
# The checkout's owner: uid and gid FAKE_OWNER, named FAKE_OWNER_NAME.
cat >"$bin/stat" <<'STAND_IN'
#!/bin/sh
case $2 in
  %U) echo "$FAKE_OWNER_NAME" ;;
  *) echo "$FAKE_OWNER" ;;
esac
STAND_IN
# Every package is installed (FAKE_INSTALLED=yes) but those FAKE_MISSING names, or none is
# (no); apt-get's install makes them all installed.
cat >"$bin/dpkg-query" <<'STAND_IN'
#!/bin/sh
for package; do :; done
if [ ! -e "$FAKE_LOG.installed" ]; then
  [ "$FAKE_INSTALLED" = yes ] || exit 1
  case " $FAKE_MISSING " in *" $package "*) exit 1 ;; esac
fi
printf 'install ok installed'
STAND_IN
cat >"$bin/apt-get" <<'STAND_IN'
#!/bin/sh
echo "apt-get $*" >>"$FAKE_LOG"
[ "$1" != install ] || : >"$FAKE_LOG.installed"
STAND_IN
# The stand-ins that change user log, then run the command as the checkout's owner.
for tool in runuser setpriv; do
  cat >"$bin/$tool" <<'STAND_IN'
#!/bin/sh
echo "${0##*/} $*" >>"$FAKE_LOG"
while [ "$1" != -- ]; do shift; done
shift
FAKE_UID=$FAKE_OWNER exec "$@"
STAND_IN
done
# The stand-ins expand their arguments when they run, not when they are written.
# shellcheck disable=SC2016
for tool in chown cmake ctest npm sudo; do
  printf '#!/bin/sh\necho "%s $*" >>"$FAKE_LOG"\n' "$tool" >"$bin/$tool"
done
# The build's user, to tell whose build it was.
# shellcheck disable=SC2016
printf 'echo "$FAKE_UID" >"$FAKE_LOG.builder"\n' >>"$bin/cmake"
chmod +x "$bin"/*
build=$work/build
mkdir -p "$build/release"
# shellcheck disable=SC2016
printf '#!/bin/sh\necho "percent $*" >>"$FAKE_LOG"\n' >"$build/release/percent"
chmod +x "$build/release/percent"

# Runs build.sh with the stand-ins: uid, packages installed (yes/no), then its arguments.
# FAKE_MISSING names packages missing all the same; the checkout belongs to OWNER (uid, by
# default the user's own) named OWNER_NAME. Leaves the status in $status, standard error in
# $err, the calls in $calls and the uid that built in $builder.
run() {
  local uid=$1 installed=$2
  shift 2
  : >"$work/log"
  rm -f "$work/log.installed" "$work/log.builder"
  if [[ ${USER_MADE:-no} == yes ]]; then : >"$work/log.user"; else rm -f "$work/log.user"; fi
  err=$(env -i PATH="$bin" FAKE_UID="$uid" FAKE_INSTALLED="$installed" FAKE_LOG="$work/log" \
    FAKE_MISSING="${MISSING:-}" FAKE_OWNER="${OWNER:-$uid}" FAKE_OWNER_NAME="${OWNER_NAME:-ada}" \
    BUILD_DIR="$build" WEB_BUILD_DIR="$work/build-web" "$bin/bash" "$source_dir/build.sh" "$@" \
    2>&1 >/dev/null)
  status=$?
  calls=$(cat "$work/log")
  builder=$(cat "$work/log.builder" 2>/dev/null)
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

# Root makes the user the sound tests run PulseAudio as, for test and build, once.
make_user="useradd --system --no-create-home --shell /usr/sbin/nologin percent-test"
for command in test build; do
  run 0 yes "$command"
  [[ $calls == "$make_user"$'\n'* ]] || fail "root's $command does not make percent-test: $calls"
  USER_MADE=yes run 0 yes "$command"
  [[ $calls != *useradd* ]] || fail "root's $command makes percent-test again: $calls"
done
run 0 yes run
[[ $calls != *useradd* ]] || fail "root's run makes a user: $calls"
run 1000 yes test
[[ $calls != *useradd* ]] || fail "a user's test tries to make a user: $calls"

# Root in its own checkout builds as itself.
run 0 no run
[[ $calls != *runuser* && $calls != *chown* && $builder == 0 ]] ||
  fail "root in its own checkout: built as $builder after:"$'\n'"$calls"

# Root (directly or through sudo) in a user's checkout installs, gives back what an earlier
# build as root left, then builds and runs as the owner.
OWNER=1000 run 0 no run --no-sound
expected="apt-get update -qq
apt-get install -y -qq cmake g++ libncurses-dev libpulse-dev libasound2-dev
chown -R --from=0 1000:1000 $build"
[[ $status == 0 && $calls == "$expected"$'\n'* ]] ||
  fail "root in a user's checkout: status $status, called:"$'\n'"$calls"
[[ $calls == *$'\n'"runuser -u ada -- $source_dir/build.sh run --no-sound"$'\n'"cmake "* ]] ||
  fail "root in a user's checkout did not build through runuser as ada:"$'\n'"$calls"
[[ $builder == 1000 && $calls == *$'\n'"percent --no-sound" ]] ||
  fail "root in a user's checkout: built as $builder, called:"$'\n'"$calls"
# An owner the system cannot name is switched to by number.
OWNER=1000 OWNER_NAME=UNKNOWN run 0 yes run
[[ $calls == *"setpriv --reuid=1000 --regid=1000 --clear-groups -- $source_dir/build.sh run"* &&
  $builder == 1000 ]] || fail "root, an owner without a name: built as $builder:"$'\n'"$calls"

# A user without sudo is told to run the line as root.
rm "$bin/sudo"
run 1000 no run
[[ $status == 1 && $err == *"as root"* &&
  $err == *"  su -c 'apt-get update && apt-get install -y cmake "*"'"* ]] ||
  fail "a user without sudo: status $status: $err"
[[ $err != *sudo* && -z $calls ]] || fail "a user without sudo is told of sudo, or went on: $err"
printf '#!/bin/sh\n' >"$bin/sudo"
chmod +x "$bin/sudo"

# The sound headers are optional for run: without both, one line says what adds sound and the
# build goes on; without one of them, nothing is said. With a required package missing too,
# the install line takes them in as well.
MISSING="libpulse-dev libasound2-dev" run 1000 yes run
[[ $status == 0 && $err == "Building without sound: libpulse-dev (or libasound2-dev) adds it." &&
  $calls == *"percent"* ]] || fail "run without the sound headers: status $status: $err"
MISSING="libasound2-dev" run 1000 yes run
[[ $status == 0 && -z $err ]] || fail "run with one sound back end: status $status: $err"
MISSING="libncurses-dev libpulse-dev libasound2-dev" run 1000 yes run
[[ $status == 1 && $err == *"install -y libncurses-dev libpulse-dev libasound2-dev" ]] ||
  fail "run missing a required package and the sound headers: status $status: $err"
# The tests need the sound back ends: test asks for their headers.
MISSING="libpulse-dev" run 1000 yes test
[[ $status == 1 && $err == *" libpulse-dev"* ]] || fail "test without the sound headers: $err"

# test runs the native tests before it builds the web page, build runs no tests.
run 1000 yes test
native=${calls%%"ctest --test-dir $build "*}
[[ $native != "$calls" && $native != *"--preset web"* && $calls == *"--preset web"* ]] ||
  fail "test does not run the native tests before the web page's build:"$'\n'"$calls"
[[ $calls == *"ctest --test-dir $work/build-web "* ]] || fail "test runs no web tests: $calls"
run 1000 yes build
[[ $status == 0 && $calls != *ctest* && $calls == *"--preset web"* ]] ||
  fail "build: status $status, called:"$'\n'"$calls"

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
