#!/usr/bin/env bash
# Checks ./build.sh dist on the checkout it is in: the tarball holds exactly the committed
# files under percent-<version>/, each dated at the last commit, its gzip header carries no
# time stamp, its .sha256 beside it checks, and a second run gives the same bytes. Skipped
# (status 77) outside a git checkout, as in an unpacked tarball.
#   CheckSourceTarball.sh <source directory> <version>
set -euo pipefail
source_dir=$1
version=$2
if ! command -v git >/dev/null || ! git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  echo "skipped: not a git checkout"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tarball=percent-$version.tar.gz

for run in first second; do
  DIST_DIR=$work/$run "$source_dir/build.sh" dist >/dev/null 2>"$work/$run.err" || {
    cat "$work/$run.err" >&2
    exit 1
  }
done
cmp "$work/first/$tarball" "$work/second/$tarball" || {
  echo "two runs gave different tarballs" >&2
  exit 1
}
(cd "$work/first" && sha256sum --quiet -c "$tarball.sha256") || exit 1
# Bytes 4 to 7 of a gzip header are its time stamp.
stamp=$(od -An -tx1 -j4 -N4 "$work/first/$tarball" | tr -d ' \n')
[[ $stamp == 00000000 ]] || {
  echo "the gzip header has a time stamp: $stamp" >&2
  exit 1
}

mkdir "$work/unpacked"
tar -C "$work/unpacked" -xzf "$work/first/$tarball"
diff <(git -C "$source_dir" ls-tree -r --name-only HEAD | sort) \
  <(cd "$work/unpacked/percent-$version" && find . -type f -o -type l | sed 's|^\./||' | sort) || {
  echo "the tarball does not hold exactly the committed files" >&2
  exit 1
}
commit_time=$(git -C "$source_dir" log -1 --format=%ct)
other=$(find "$work/unpacked" -type f -exec stat -c '%Y %n' {} + | awk -v t="$commit_time" '$1 != t')
[[ -z $other ]] || {
  echo "files not dated at the last commit ($commit_time): $other" >&2
  exit 1
}
