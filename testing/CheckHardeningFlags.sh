#!/usr/bin/env bash
# Checks the hardening the configuration adds to the program's compile and link lines: all of
# it in the optimised builds, each measure left out where the user's own CFLAGS, CXXFLAGS,
# CPPFLAGS or LDFLAGS already say something of it, CPPFLAGS passed on to the compilers, and
# nothing in a debug or sanitizer build. Each case configures a fresh build tree (nothing is
# compiled) and reads the lines CMake wrote for main.cpp and the program's link.
#   CheckHardeningFlags.sh <source directory>
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

# Configures with the environment and cache settings given (NAME=value words before "--",
# CMake arguments after it) and leaves the compile line of main.cpp in $compile and the
# program's link line in $link.
configure() {
  local environment=()
  while [[ $1 != -- ]]; do
    environment+=("$1")
    shift
  done
  shift
  local build=$work/build
  rm -rf "$build"
  if ! env -u CFLAGS -u CXXFLAGS -u CPPFLAGS -u LDFLAGS "${environment[@]}" \
    cmake -S "$source_dir" -B "$build" "${generator[@]}" "$@" >"$work/log" 2>&1; then
    cat "$work/log" >&2
    compile="" link=""
    return 1
  fi
  compile=$(grep -o '"command": "[^"]*main\.cpp"' "$build/compile_commands.json")
  if [[ -f $build/build.ninja ]]; then
    link=$(grep -A8 '^build percent:' "$build/build.ninja" | grep -E '^  (LINK_FLAGS|FLAGS) =')
  else
    link=$(cat "$build/CMakeFiles/percent.dir/link.txt")
  fi
}

# Says whether the word (a flag) is on the line.
has() {
  [[ " $1 " == *" $2 "* ]]
}

hardening=(-fstack-protector-strong -D_FORTIFY_SOURCE=2)
linking=(-Wl,-z,relro -Wl,-z,now)

# The plain release build, as the README and a packager without flags build it.
configure -- -DCMAKE_BUILD_TYPE=Release
for flag in "${hardening[@]}" -fPIE; do
  has "$compile" "$flag" || fail "release: $flag not in: $compile"
done
for flag in "${linking[@]}" -pie; do
  has "$link" "$flag" || fail "release: $flag not in the link: $link"
done

# The default build type of a plain configure is hardened too.
configure --
has "$compile" -fstack-protector-strong || fail "default build type: not hardened: $compile"

# CPPFLAGS reach the compile line once, also where CXXFLAGS carry them already (debhelper
# appends them there itself).
for cxxflags in "" "-O2 -DPERCENT_FROM_CPPFLAGS"; do
  configure CPPFLAGS=-DPERCENT_FROM_CPPFLAGS "CXXFLAGS=$cxxflags" -- -DCMAKE_BUILD_TYPE=Release
  count=$(grep -o -- -DPERCENT_FROM_CPPFLAGS <<<"$compile" | wc -l)
  ((count == 1)) || fail "CXXFLAGS='$cxxflags': CPPFLAGS $count times on: $compile"
done

# The user's own choices stand, one measure each, and the others are still added.
# Each case: environment, the flag that must be on the line, the flag that must not.
cases=(
  "CPPFLAGS=-D_FORTIFY_SOURCE=3|-D_FORTIFY_SOURCE=3|-D_FORTIFY_SOURCE=2"
  "CPPFLAGS=-DPERCENT_FROM_CPPFLAGS|-DPERCENT_FROM_CPPFLAGS|"
  "CXXFLAGS=-fno-stack-protector|-fno-stack-protector|-fstack-protector-strong"
  "CFLAGS=-fstack-protector-all CXXFLAGS=-fstack-protector-all|-fstack-protector-all|-fstack-protector-strong"
  "CXXFLAGS=-fno-stack-clash-protection|-fno-stack-clash-protection|-fstack-clash-protection"
)
for case in "${cases[@]}"; do
  IFS='|' read -r environment present absent <<<"$case"
  read -r -a words <<<"$environment"
  configure "${words[@]}" -- -DCMAKE_BUILD_TYPE=Release
  has "$compile" "$present" || fail "$environment: $present not in: $compile"
  [[ -z $absent ]] || ! has "$compile" "$absent" || fail "$environment: $absent added: $compile"
  for flag in "${hardening[@]}"; do
    [[ $flag == "$absent" ]] || has "$compile" "$flag" || fail "$environment: $flag lost: $compile"
  done
done

# A linker told not to bind at once, or not to make relocations read-only, is left so.
configure LDFLAGS=-Wl,-z,lazy,-z,norelro -- -DCMAKE_BUILD_TYPE=Release
for flag in "${linking[@]}"; do
  ! has "$link" "$flag" || fail "LDFLAGS=-Wl,-z,lazy,-z,norelro: $flag added: $link"
done
has "$compile" -fstack-protector-strong || fail "LDFLAGS: the compile lost its hardening"

# Debug builds, the sanitizer build and a build that asks for none are left plain.
for arguments in "-DCMAKE_BUILD_TYPE=Debug" "-DPERCENT_SANITIZE=ON" "-DPERCENT_HARDEN=OFF"; do
  configure -- "$arguments"
  for flag in "${hardening[@]}"; do
    ! has "$compile" "$flag" || fail "$arguments: $flag added: $compile"
  done
  for flag in "${linking[@]}"; do
    ! has "$link" "$flag" || fail "$arguments: $flag added to the link: $link"
  done
done

exit $((failures > 0))
