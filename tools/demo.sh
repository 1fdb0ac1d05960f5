#!/usr/bin/env bash
# The demo: the four programs built in a folder of their own, a demo board
# with a generated USERS.BBS of a few hundred messy users and a MARNO.CFG
# with every pass on, a run of marno on it in this terminal, then the report
# of what the run changed, short enough for a 25-row terminal.
#
#   make demo                  (or tools/demo.sh)
#   DEMO_USERS=1000 DEMO_SEED=7 make demo
#
# DEMO_BUILD and DEMO_DIR choose another build folder and demo board,
# DEMO_SHOWN how many users of each kind the report shows, DEMO_JOBS how
# many jobs the build runs at once.
set -euo pipefail
here="$PWD"
root="$(cd "$(dirname "$0")/.." && pwd)"

users="${DEMO_USERS:-300}"
seed="${DEMO_SEED:-1}"
shown="${DEMO_SHOWN:-2}"
# DEMO_BUILD and DEMO_DIR as given, from where the demo was started.
build="$(realpath -ms "${DEMO_BUILD:-$root/build-demo}")"
demo="$(realpath -ms "${DEMO_DIR:-$root/demo}")"
jobs="${DEMO_JOBS:-$(nproc)}"
cd "$root"

# A path as the user types it where the demo was started.
shown_path() { realpath -ms --relative-base="$here" "$1"; }

# The four programs alone, never the tests, in a folder that is not the
# test build's, whose settings keep the tests on. MARNOX_BUILT says that
# the build folder holds them already.
if [ -z "${MARNOX_BUILT:-}" ]; then
  tools/ensure-packages.sh --build
  mkdir -p "$build"
  log="$build/demo-build.log"
  echo "Building marno, marnocfg, marnogen and marnolist in $(shown_path "$build")/ ..."
  started=$SECONDS
  if ! { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DMARNOX_TESTS=OFF &&
         cmake --build "$build" -j "$jobs" --target marno marnocfg marnogen marnolist
       } >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "demo: the build failed; all its output is in $log" >&2
    exit 1
  fi
  echo "Built in $((SECONDS - started)) s; the build's output is in $(shown_path "$log")."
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

A demo board in $(shown_path "$demo")/:
  USERS.BBS  $users generated users (seed $seed): names in every case, stray
             control and line-drawing bytes, blanks, "city, state" locations,
             some users marked for removal
  MARNO.CFG  every pass on: fix name, handle, address and location (Full:
             cut at the first comma), backup, sort by last name, pack
marno runs on it in this terminal: its screen shows each pass, then the
result line, and clears. Then comes the report of what the run changed.
EOF

if [ ! -x "$build/marno" ]; then
  echo
  echo "$build/marno is not built yet, so the demo stops here. The first users:"
  "$build/marnolist" --first 15 "$original"
  exit 1
fi

if [ -t 0 ] && [ -t 1 ]; then
  echo
  read -r -p "Press Enter to run marno ... " _
fi
# marno's exit status says whether the run succeeded; the report below
# shows what it did either way.
(cd "$demo" && "$build/marno") || true

# The report fits a 25-row terminal under marno's reminder: the counts and
# the first users of each kind, then the command that shows them all.
if [ -f "$demo/USERS.BAK" ] && cmp -s "$original" "$demo/USERS.BAK"; then
  note="USERS.BAK is a byte copy of the userfile as it was."
  old=USERS.BAK
elif [ -f "$demo/USERS.BAK" ]; then
  note="USERS.BAK differs from the userfile as it was!"
  old="$original"
else
  note="There is no USERS.BAK: the run ended before the backup."
  old="$original"
fi
# Exit status 1 only says that the files differ, as it does for diff.
status=0
(cd "$demo" && "$build/marnolist" --changes --first "$shown" "$old" USERS.BBS) ||
  status=$?
[ "$status" -le 1 ] || exit "$status"
# No kind holds more users than the board had.
echo "$note Every change:"
echo "  $(shown_path "$build")/marnolist --changes --first $users $(shown_path "$demo")/USERS.BAK $(shown_path "$demo")/USERS.BBS"
