#!/usr/bin/env bash
# Runs the window's self-test: the real program under Xvfb, driven by its own
# page, ending with an exit code. Usage: scripts/selftest.sh <run>…
#
# Each run gets a fresh build/selftest/<run>/ with the self-test folder
# (autotest/), the album legs' export folder (album-out/), the pictures
# (shots/), a home folder and log.txt (the program's standard error). The
# log and the pictures stay outside the folders the driver clears.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  cat >&2 <<'EOF'
usage: scripts/selftest.sh <run>…
runs:
  force-fail   the run fails at its start: exit 1, no leg runs
  no-start     no launch file: the run never starts, exit 1 after 120 s
  close-main   the main window closed by the backend: exit 0
  unflag       the probe leg with the add's probe switched off: exit 1
  sound        the Sound view's legs alone ("rest" skipped as asked): exit 0
  sound-noskip the Sound view's legs without "rest" asked: exit 2
  match        the match leg alone: exit 0
  probe        the add's probe leg alone: exit 0
  list         the long-list leg alone: exit 0
  full         the full run: every stage over every input, nothing skipped: exit 0
  release      the album made, then the Tracks and Export views' legs with its export: exit 0
  quiet-quit   no self-test: SIGTERM after 10 s ends the window at once, exit 0
  panic-load   the load worker panics on purpose; the panic leg alone: exit 0
  panic-make   the make worker panics on purpose; the panic leg alone: exit 0
  panic-scan   the scan worker panics on purpose; the panic leg alone: exit 0
  panic-export the export worker panics on purpose; the panic leg alone: exit 0
  panic-other  a worker the panic leg does not know: exit 1
  force-invalid the full run with every flurry of the region leg spaced out: exit 1, only the region leg failing
  no-paint     the probe leg with the pages kept from painting: its pictures fail, each by name
  ci           full, close-main, force-fail, unflag, panic-other, no-paint, probe, list,
               panic-make, panic-scan, panic-export, match and release, in that order
EOF
  exit 1
}

# name|expected exit|bound (s)|variables|lines that must appear (separated by ";;")
declare -A RUNS=(
  [force-fail]="1|600|TARVIK_AUTOTEST_FORCE_FAIL=1|autotest: FAILED Error: forced by TARVIK_AUTOTEST_FORCE_FAIL: the process must exit non-zero"
  [no-start]="1|600|NO_LAUNCH=1|autotest: FAILED — the self-test did not start within 120 s (no page error was logged)"
  [close-main]="0|600|TARVIK_AUTOTEST_CLOSE_MAIN=1 TARVIK_AUTOTEST_SKIP=rest|closing the main window with nothing running;;autotest: close-main: the settings and about windows closed with the main window; the app quit;;autotest: done"
  [unflag]="1|600|TARVIK_AUTOTEST_PROBE_ONLY=1 TARVIK_AUTOTEST_UNFLAG=1 TARVIK_AUTOTEST_SKIP=rest|autotest probe: the add's probe is skipped (TARVIK_AUTOTEST_UNFLAG);;autotest probe: FAILED"
  [sound]="0|600|TARVIK_AUTOTEST_SOUND_ONLY=1 TARVIK_AUTOTEST_SKIP=rest|autotest: done (the sound leg only);;nothing before make: done;;apply gate: done;;track pick: done"
  [sound-noskip]="2|600|TARVIK_AUTOTEST_SOUND_ONLY=1|autotest: INCOMPLETE — the sound leg only, and TARVIK_AUTOTEST_SKIP does not name the rest"
  [match]="0|600|TARVIK_AUTOTEST_MATCH_ONLY=1 TARVIK_AUTOTEST_SKIP=rest|autotest: done (the match leg only)"
  [probe]="0|180|TARVIK_AUTOTEST_PROBE_ONLY=1 TARVIK_AUTOTEST_SKIP=rest|autotest: done (the probe leg only);;snapshot tracks-flagged-1100x760: ;;snapshot tracks-flagged-1400x900: "
  [list]="0|180|LIST=1 TARVIK_AUTOTEST_SKIP=rest|autotest: done (the long list leg only);;snapshot tracks-list-1100x760: ;;snapshot tracks-list-1400x900: "
  [release]="0|600|TARVIK_AUTOTEST_RELEASE_ONLY=1 TARVIK_AUTOTEST_SKIP=rest|autotest: done (the release leg only);;track pick: done;;snapshot sound-pick-1100x760: ;;snapshot sound-pick-1400x900: ;;autotest: the release export: done in "
  [quiet-quit]="0|60|NO_AUTOTEST=1|"
  [panic-load]="0|600|TARVIK_PANIC_THREAD=load TARVIK_AUTOTEST_SKIP=rest|[thread] the load worker panicked: TARVIK_PANIC_THREAD=load: this worker panicked on purpose; its state is cleared;;autotest: done (the panic-load leg only)"
  [panic-make]="0|600|TARVIK_PANIC_THREAD=make TARVIK_AUTOTEST_SKIP=rest|[thread] the make worker panicked: TARVIK_PANIC_THREAD=make: this worker panicked on purpose; its state is cleared;;autotest: done (the panic-make leg only)"
  [panic-scan]="0|600|TARVIK_PANIC_THREAD=scan TARVIK_AUTOTEST_SKIP=rest|[thread] the scan worker panicked: TARVIK_PANIC_THREAD=scan: this worker panicked on purpose; its state is cleared;;autotest: done (the panic-scan leg only)"
  [panic-export]="0|600|TARVIK_PANIC_THREAD=export TARVIK_AUTOTEST_SKIP=rest|[thread] the export worker panicked: TARVIK_PANIC_THREAD=export: this worker panicked on purpose; its state is cleared;;autotest: done (the panic-export leg only)"
  [panic-other]="1|600|TARVIK_PANIC_THREAD=nobody TARVIK_AUTOTEST_SKIP=rest|no panic leg for the worker"
  [full]="0|1800|FULL=1|autotest: done"
  [force-invalid]="1|1800|FULL=1 TARVIK_AUTOTEST_FORCE_INVALID=1|flurries was unmeasurable"
  [no-paint]="0|180|TARVIK_AUTOTEST_PROBE_ONLY=1 TARVIK_AUTOTEST_STOP_PAINT=1 TARVIK_AUTOTEST_SKIP=rest|autotest: done (the probe leg only);;autotest: FAILED — the picture tracks-flagged-1100x760-;;autotest: FAILED — the picture tracks-flagged-1400x900-"
)
# Runs that stand for several.
declare -A RUN_GROUPS=(
  [ci]="full close-main force-fail unflag panic-other no-paint probe list panic-make panic-scan panic-export match release"
)

(($# > 0)) || usage
runs=()
for run in "$@"; do
  if [[ -n "${RUN_GROUPS[$run]+set}" ]]; then
    runs+=(${RUN_GROUPS[$run]})
  else
    runs+=("$run")
  fi
done
for run in "${runs[@]}"; do
  [[ -n "${RUNS[$run]+set}" ]] || usage
done
command -v xvfb-run >/dev/null || { echo "selftest: xvfb-run is not installed (scripts/setup.sh installs it)" >&2; exit 1; }

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || { echo "selftest: cmake could not configure build/" >&2; exit 1; }
cmake --build build --target tarvik-app make_selftest_inputs >/dev/null || { echo "selftest: the build failed" >&2; exit 1; }
program=$root/build/tarvik-app/tarvik-app

# The inputs are written again only when the tool that writes them changed.
# The tests of the inputs (CTest) keep a set written by the same tool in
# build/test-selftest-inputs, its stamp written once the tool had ended
# well; the tool writes the same bytes on every run (a test checks it), so
# a set stamped after the tool was built is copied rather than written
# again (about 100 s of one core).
inputs=$root/build/selftest/inputs
stamp=$(sha256sum build/tools/make_selftest_inputs | cut -d' ' -f1)
if [[ "$(cat "$inputs/.tool" 2>/dev/null)" != "$stamp" ]]; then
  rm -rf "$inputs"
  tested=$root/build/test-selftest-inputs
  if [[ -d $tested/in && $tested/stamp -nt build/tools/make_selftest_inputs ]]; then
    mkdir -p "$(dirname "$inputs")"
    cp -a "$tested/in" "$inputs" || { echo "selftest: the inputs could not be copied" >&2; exit 1; }
  else
    build/tools/make_selftest_inputs "$inputs" >/dev/null || { echo "selftest: the inputs could not be written" >&2; exit 1; }
  fi
  echo "$stamp" >"$inputs/.tool"
fi

failed=0
for run in "${runs[@]}"; do
  IFS='|' read -r want bound vars lines <<<"${RUNS[$run]}"
  dir=$root/build/selftest/$run
  rm -rf "$dir"
  mkdir -p "$dir/autotest" "$dir/album-out" "$dir/shots" "$dir/home"
  env_args=(
    TZ=Asia/Kolkata TARVIK_JOBS=2 GDK_BACKEND=x11 NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory HOME="$dir/home"
  )
  launch=$inputs/launch.wav
  if [[ " $vars " != *" NO_AUTOTEST=1 "* ]]; then
    env_args+=(
      TARVIK_AUTOTEST="$dir/autotest" TARVIK_AUTOTEST_SHOTS="$dir/shots" TARVIK_AUTOTEST_ALBUM_OUT="$dir/album-out"
      TARVIK_AUTOTEST_REFERENCE="$inputs/reference mix bright and lean.wav" TARVIK_AUTOTEST_REFERENCE_LOUD="$inputs/reference-loud.wav"
      TARVIK_AUTOTEST_ALBUM="$inputs/folder/album" TARVIK_AUTOTEST_ALBUM_FLAC="$inputs/album-flac"
      TARVIK_AUTOTEST_ALBUM_LONG="$inputs/album-long" TARVIK_AUTOTEST_CLIPS="$inputs/clips.wav"
      TARVIK_AUTOTEST_SHORT="$inputs/short.wav" TARVIK_AUTOTEST_FOLDER="$inputs/folder"
      TARVIK_AUTOTEST_COVER="$inputs/cover.jpg" TARVIK_AUTOTEST_COVER_WIDE="$inputs/cover-wide.png"
      TARVIK_AUTOTEST_16BIT="$inputs/sixteen.wav" TARVIK_AUTOTEST_PROBE="$inputs/probe"
      TARVIK_AUTOTEST_BROKEN="$inputs/broken.wav"
    )
  fi
  for v in $vars; do
    case $v in
      NO_LAUNCH=1) launch= ;;
      LIST=1) env_args+=(TARVIK_AUTOTEST_LIST="$inputs/list") ;;
      NO_AUTOTEST=1) ;;
      FULL=1) ;;
      *) env_args+=("$v") ;;
    esac
  done
  # Every TARVIK_ variable of the caller's shell is dropped first.
  unsets=()
  while IFS='=' read -r name _; do
    [[ $name == TARVIK_* ]] && unsets+=(-u "$name")
  done < <(env)

  start=$(date +%s)
  # Each run is a session of its own, so that whatever it leaves running
  # (Xvfb, the web processes) can be found and named afterwards.
  if [[ " $vars " == *" NO_AUTOTEST=1 "* ]]; then
    # The window with nothing running: SIGTERM after 10 s ends it at once.
    setsid env "${unsets[@]}" "${env_args[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" \
      timeout -s TERM -k 30 10 "$program" "$launch" 2>"$dir/log.txt" &
    session=$!
    wait $session
    code=$?
    ((code == 124)) && code=0
  else
    setsid env "${unsets[@]}" "${env_args[@]}" xvfb-run -a -s "-screen 0 1600x1000x24" \
      timeout -k 30 "$bound" "$program" ${launch:+"$launch"} 2>"$dir/log.txt" &
    session=$!
    wait $session
    code=$?
  fi
  # Nothing of the run may outlive it: the program ends its pages' processes
  # as it exits, and xvfb-run ends Xvfb. A process already dead (a zombie
  # waiting for its reaper) holds nothing. The look lasts past the 10 s after
  # which WebKit's own watchdog ends a page process whose program has gone,
  # so that what is still there is named with its state, then killed.
  # xvfb-run sends its Xvfb one SIGTERM and does not wait; a server that
  # took it just before sleeping would sleep out its screen saver's 600 s
  # (tarvik-app/shell_probe/end_x_server.hpp), so the look sends it again.
  ended=$(date +%s%N)
  for _ in $(seq 60); do
    pkill -TERM -s "$session" -x Xvfb 2>/dev/null
    left=$(ps -s "$session" -o pid=,stat=,wchan:24=,etime=,args= 2>/dev/null | awk '$2 !~ /^Z/' | cut -c1-160 | paste -sd';' -)
    [[ -z $left ]] && break
    sleep 0.25
  done
  lingered=$((($(date +%s%N) - ended) / 1000000))
  [[ -n $left ]] && pkill -KILL -s "$session" 2>/dev/null
  seconds=$(($(date +%s) - start))

  problems=()
  ((code == want)) || problems+=("exit $code, where $want was expected")
  [[ -n $left ]] && problems+=("processes outlived the run by $((lingered / 1000)) s (pid, state, wait, age, command): $left")
  IFS=$'\n' read -r -d '' -a must < <(printf '%s' "${lines//;;/$'\n'}" && printf '\0')
  for line in "${must[@]}"; do
    [[ -z $line ]] && continue
    grep -qF -- "$line" "$dir/log.txt" || problems+=("no line holding: $line")
  done
  case $run in
    force-fail) grep -q 'autotest: SKIPPED\|: done$' "$dir/log.txt" && problems+=("a leg ran") ;;
    no-start) ((seconds >= 120 && seconds <= 135)) || problems+=("ended after $seconds s, not between 120 and 135") ;;
    quiet-quit) grep -q 'autotest' "$dir/log.txt" && problems+=("an autotest line was written") ;;
    full)
      last=$(grep -o '#[0-9]* autotest: .*' "$dir/log.txt" | tail -1 | cut -d' ' -f2-)
      [[ $last == "autotest: done" ]] || problems+=("the last page line is not \"autotest: done\": $last")
      grep -q 'INCOMPLETE' "$dir/log.txt" && problems+=("a line holds INCOMPLETE")
      while IFS= read -r problem; do
        problems+=("$problem")
      done < <(python3 scripts/selftest_full_checks.py full "$dir" || echo "the full run's files could not be checked")
      anchor_dir=$(mktemp -d)
      anchor_start=$(date +%s%N)
      "$program" --headless release "$anchor_dir/out" -- "$inputs"/folder/album/*.wav >/dev/null 2>&1 ||
        problems+=("the anchor (the headless release of the album) failed")
      anchor=$((($(date +%s%N) - anchor_start) / 1000000))
      rm -rf "$anchor_dir"
      echo "selftest full: the anchor, tarvik-app --headless release of the same album, took $((anchor / 1000)).$(printf '%03d' $((anchor % 1000))) s"
      ;;
    force-invalid)
      while IFS= read -r problem; do
        problems+=("$problem")
      done < <(python3 scripts/selftest_full_checks.py force-invalid "$dir" || echo "the run's log could not be checked")
      ;;
    no-paint)
      # Every picture fails, and nothing else does.
      other=$(grep 'FAILED' "$dir/log.txt" | grep -v 'autotest: FAILED — the picture .* does not show the page: ' | head -1)
      [[ -n $other ]] && problems+=("a failure other than a picture's: $other")
      ;;
    unflag)
      # The bad files of the first add are listed as tracks, each one failed by name.
      for bad in not-audio.wav empty.wav real.mp3; do
        grep -qF "autotest probe: FAILED — (A) \"$bad\" is listed as a track" "$dir/log.txt" ||
          problems+=("no probe line failing $bad listed as a track")
      done
      ;;
  esac
  if ((want == 0)) && [[ $run != no-paint ]] && grep -q 'FAILED' "$dir/log.txt"; then
    problems+=("a FAILED line in a passing run")
  fi
  # A worker's panic is a fault in a passing run, except the one a panic run
  # asks for, which must be the only one.
  if ((want == 0)); then
    panicked=
    [[ $run == panic-* ]] && panicked="[thread] the ${run#panic-} worker panicked: TARVIK_PANIC_THREAD=${run#panic-}: this worker panicked on purpose; its state is cleared"
    other=$(grep -F '[thread]' "$dir/log.txt" | grep -vxF -- "$panicked" | head -1)
    [[ -n $other ]] && problems+=("a thread's fault in a passing run: $other")
  fi
  # Every page line reached the log; every snapshot said is there as said.
  if ((want == 0)); then
    while IFS= read -r problem; do
      problems+=("$problem")
    done < <(python3 scripts/selftest_checks.py "$dir/log.txt" "$dir/shots" || echo "the log could not be checked")
  fi

  if ((${#problems[@]} == 0)); then
    echo "selftest $run: passed in $seconds s (exit $code; its processes gone $((lingered / 1000)).$(printf '%03d' $((lingered % 1000))) s after it)"
  else
    failed=1
    echo "selftest $run: FAILED in $seconds s — $(printf '%s; ' "${problems[@]}")log: $dir/log.txt"
  fi
done
exit $failed
