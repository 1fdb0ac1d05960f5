#!/usr/bin/env bash
# A demo BBS directory: a generated USERS.BBS of a few hundred messy users
# and a MARNO.CFG with every pass on, then a run of marno on it in this
# terminal, then the report of what the run changed.
#
#   make demo                  (or tools/demo.sh)
#   DEMO_USERS=1000 DEMO_SEED=7 make demo
#
# DEMO_BUILD and DEMO_DIR choose another build folder and demo directory.
set -euo pipefail
cd "$(dirname "$0")/.."

users="${DEMO_USERS:-300}"
seed="${DEMO_SEED:-1}"
shown="${DEMO_SHOWN:-15}"
build="$(realpath -m "${DEMO_BUILD:-build}")"
demo="$(realpath -m "${DEMO_DIR:-demo}")"

# make demo has built everything already; run by hand, build first.
if [ -z "${MARNOX_BUILT:-}" ]; then
  tools/ensure-packages.sh
  [ -f "$build/CMakeCache.txt" ] ||
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "$(nproc)"
fi
for tool in marnogen marnolist; do
  if [ ! -x "$build/$tool" ]; then
    echo "demo: $build/$tool is missing; the build did not make it." >&2
    exit 1
  fi
done

# The directory is made afresh, so every demo starts from the same files.
# MARNO.CFG has an empty UserfilePath: the userfile is the one in marno's
# current directory.
if [ -d "$demo" ] &&
   find "$demo" -mindepth 1 ! -name 'USERS.*' ! -name 'MARNO.*' | grep -q .; then
  echo "demo: $demo holds files the demo did not make; not touching it." >&2
  exit 1
fi
rm -rf "$demo"
"$build/marnogen" -C "$demo" --count "$users" --seed "$seed" --config
original="$(mktemp)"
trap 'rm -f "$original"' EXIT
cp "$demo/USERS.BBS" "$original"

cat <<EOF
Demo BBS in $demo/:
  USERS.BBS  $users generated users (seed $seed): names in every case, stray
             control and line-drawing bytes, blanks, "city, state" locations,
             some users marked for removal
  MARNO.CFG  every pass on: fix name, handle, address and location (Full:
             cut at the first comma), backup, sort by last name, pack
EOF

if [ ! -x "$build/marno" ]; then
  echo
  echo "$build/marno is not built yet, so the demo stops here. The first users:"
  "$build/marnolist" --first "$shown" "$original"
  exit 1
fi

if [ -t 0 ] && [ -t 1 ]; then
  echo
  read -r -p "Press Enter to run marno in $demo/ ... " _
fi
(cd "$demo" && "$build/marno")

echo
if [ -f "$demo/USERS.BAK" ] && cmp -s "$original" "$demo/USERS.BAK"; then
  echo "USERS.BAK is a byte copy of the userfile as it was."
  old=USERS.BAK
elif [ -f "$demo/USERS.BAK" ]; then
  echo "USERS.BAK differs from the userfile as it was!"
  old="$original"
else
  echo "There is no USERS.BAK: the run ended before the backup."
  old="$original"
fi
echo
echo "What the run changed (the first $shown users of each kind):"
echo
# Exit status 1 only says that the files differ, as it does for diff.
status=0
(cd "$demo" && "$build/marnolist" --changes --first "$shown" "$old" USERS.BBS) ||
  status=$?
[ "$status" -le 1 ] || exit "$status"
echo
echo "The whole report: cd $demo && $build/marnolist --changes USERS.BAK USERS.BBS"
echo "The demo BBS stays in $demo/ (make demo makes it afresh)."
