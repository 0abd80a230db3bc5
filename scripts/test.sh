#!/usr/bin/env bash
# Sets up, builds and runs every test. Usage: scripts/test.sh [ctest args…]
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's time is said as it ends, so that a slow stage is seen.
stage_began=$SECONDS
stage_done() {
  echo "test.sh: $1 took $((SECONDS - stage_began)) s (all so far: $SECONDS s)"
  stage_began=$SECONDS
}
bash scripts/setup.sh
stage_done "setup"
# On CI nobody opens a debugger on the build: the plain build has no debug
# information and the sanitizer builds line tables only, which their reports
# need. No -DNDEBUG: the model lock's checks and the tests that die by them
# run on CI too. CI compiles each build once from nothing, so it joins the
# sources of a target into a few large files (a unity build: every header and
# template compiled once per batch, not once per file), and it leaves out the
# benchmarks, which no test runs. Every file of a target takes part (the top
# CMakeLists.txt says what that asks of a file-local helper's name), in
# batches of 24 files: the four largest targets, the app's and the core's
# libraries and tests, compile in 369 CPU seconds against 458 in batches of 16
# (the two side by side, one core each). From nothing on two cores the plain,
# thread and address builds took 430, 139 and 271 s (770, 200 and 450 CPU
# seconds), against 772, 220 and 337 s with 46 files compiled on their own in
# CMake's default batches of 8.
# The plain build's test programs compile their own sources at -O1
# (TARVIK_TEST_FLAGS), the code they test keeping -O2: from nothing on two
# cores their four programs compiled in 289 CPU seconds against 389, the
# whole build in 314 s against 392 (594 CPU seconds against 715; the rest
# moved by a tenth with the machine's other work), and CTest took as long
# (1441 CPU seconds against 1447; the tests' own times summed 1733 s
# against 1725). Precompiling the tests' common headers (GoogleTest, JSON,
# {fmt}, <regex> and the heavy standard ones) once for all test programs did
# not pay: the core's, the io library's and the app's seven test batches took
# 310 CPU seconds with the header against 265 without, side by side.
# The thread build is optimised less (-O1): it compiles in about 15 % fewer
# CPU seconds (80 fewer), and its groups take about as long in all (the six
# heaviest, 554 CPU seconds against 545 at -O2). So is the address build:
# its decoding tests compile in 8 % fewer CPU seconds (407 against 444, the
# two built side by side), and its three runs take as long (the decoding
# fuzz 14.9 s against 15.1, the program's 50.8 against 49.1, the commands'
# 105.9 against 107.4, side by side).
plain_flags=() sanitizer_flags=() thread_flags=()
if [[ ${CI:-} == true ]]; then
  plain_flags=(-DTARVIK_RELWITHDEBINFO_FLAGS="-O2 -g0" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=24 -DTARVIK_BENCHMARKS=OFF
               -DTARVIK_TEST_FLAGS=-O1)
  sanitizer_flags=(-DTARVIK_RELWITHDEBINFO_FLAGS="-O1 -g1" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=24)
  thread_flags=(-DTARVIK_RELWITHDEBINFO_FLAGS="-O1 -g1" -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=24)
fi
# The builds keep ninja's own number of jobs (the cores and two more, three
# on two cores). Built from nothing without ccache on two cores, the core's
# and the io library's test programs took 77 s at -j2, 93 s at -j3 and 99 s
# at -j4 (138, 166 and 184 CPU seconds: jobs beyond the cores cost CPU
# time), but with two busy loops sharing the cores 196, 175 and 166 s (the
# more jobs, the larger the build's share of the cores). Neither end holds
# for both, so the middle stays.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${plain_flags[@]}" >/dev/null
cmake --build build
stage_done "the plain build"
# CTest runs as many tests as there are cores. Two more would take a larger
# share of cores that other work shares: on two cores the headless
# program's 41 tests took 201 s at -j2 and 167 s at -j4 with two busy loops
# on them (132 s and 121 s on quiet cores). But beside two busy loops at -j4
# the document snapshot's bound (3,000 elements within 3 s) failed once
# (3.23 s) in the first run of the window tests: not taken until the checks
# timed against the clock hold there.
ctest --test-dir build --output-on-failure -j "$(nproc)" "$@"
stage_done "CTest"

# What runs after CTest (the sanitized tests, the self-test) gets a temporary
# folder of its own as CTest's tests do: removed however the script ends, and
# the system's temporary folder checked at the end for anything left there.
system_tmp=${TMPDIR:-/tmp}
after_tmp=$PWD/build/test-tmp-after
python3 tests/scripts/test_tmpdir.py begin "$after_tmp"
trap 'rm -rf "$after_tmp" "$after_tmp.before"' EXIT
export TMPDIR=$after_tmp

# The sanitizer stages run some of their tests in the background: each run's
# output goes to a log in `dir` under `key`, its exit status beside it.
run_logged() {
  local dir=$1 key=$2
  shift 2
  (
    status=0
    "$@" >"$dir/$key.log" 2>&1 || status=$?
    echo "$status" >"$dir/$key.status"
  ) &
}
# Once all have ended: each run's output printed whole, in the order given
# (pairs of key and what the run is called), and a line for each that failed;
# the logs' folder is removed, and the status says whether any failed.
report_runs() {
  local dir=$1 failed=0
  shift
  while (($# >= 2)); do
    cat "$dir/$1.log"
    if [[ $(cat "$dir/$1.status" 2>/dev/null) != 0 ]]; then
      echo "test.sh: $2 failed"
      failed=1
    fi
    shift 2
  done
  rm -rf "$dir"
  return "$failed"
}

# The model's lock, the track pool, the guarded workers, the meter worker and the export's own threads under
# ThreadSanitizer: a second build of the app's tests that drive threads and the
# core's refine on several threads (tarvik_app_threaded_tests), of which the threaded groups run (the focus
# table's one-minute tracks are left to the plain run: its races are
# FocusRace's and LoadMend's).
# The longest first, so that the stage does not end on one long group alone
# (two at a time on two cores, in s: apply 115, the meters 78, focus 60,
# busy race 47, refine 46, the model 25, make faults 23, the export pool 22,
# the rest under 20 each; 238 s in all, against 452 s before the processors'
# sample loops were left uninstrumented: tarvik-core/CMakeLists.txt). The
# suites on the apply's mix are one group, as are the two on the real
# one-minute track: each group makes its mix once rather than once a suite.
threaded=(
  'Apply.*:ApplyFault.*:ApplyStale.*:ApplyRace.*' 'SourceMeter.*:MasterWaveform.*'
  'LoadFailures.*:SetSelection.*:LoadMend.*:FocusRace.*' 'RefineThreads.*'
  'BusyRace.*' 'MakeFaults.*' 'MakeRelease.*' 'ConcurrencyModel.*'
  'ExportMaster.PoolWritesTheSameFilesAndEventsAsOneThread' 'MakeStop.*' 'ScanInputsRun.*' 'ScanNow.*'
  'ReadoutSeq.*' 'BusyTicker.*' 'Dispatch*' 'MeterWorker*' 'MasterJobs.*'
  'ExportMaster.FailureIsTheFirstInOrderOnThePool' 'Pool.*' 'AnalysisPool.*' 'ExportPool.*' 'ModelLock.*'
  'RoundThreads.*' 'Guard.*'
)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE=thread "${thread_flags[@]}" >/dev/null
cmake --build build-tsan --target tarvik_app_threaded_tests
# Each group in a process of its own: a test that forks needs a parent
# without other threads, and the command pool keeps its threads for reuse.
# The four suites on the made three-track release are one group, which makes
# the release once (about 60 CPU seconds under the sanitizer) rather than
# four times.
# Under the sanitizer a group keeps about one core busy, so two run at a
# time (up to four with the cores for it); each group's output is printed
# whole, in the list's order, once all have ended.
at_once=$(( $(nproc) < 4 ? 2 : 4 ))
group_logs=$(mktemp -d)
running=0
for i in "${!threaded[@]}"; do
  if ((running >= at_once)); then
    wait -n || true
    running=$((running - 1))
  fi
  run_logged "$group_logs" "$i" \
    build-tsan/tarvik-app/tarvik_app_threaded_tests --gtest_brief=1 --gtest_filter="${threaded[i]}"
  running=$((running + 1))
done
wait
groups=()
for i in "${!threaded[@]}"; do groups+=("$i" "the ThreadSanitizer group ${threaded[i]}"); done
report_runs "$group_logs" "${groups[@]}"
stage_done "the ThreadSanitizer build and groups"

# Source decoding under AddressSanitizer and UBSan: every decoding test, and
# the seeded corruptions of valid files raised to a few thousand rounds.
# The first two runs each start as soon as their program is built, beside
# the next build, which ends on a link or one file (one core busy): the
# program's run beside the command fuzz's build took 49 s on two cores
# against 43 + 32 one after the other. The command fuzz runs after them:
# beside them, its two-minute bound cut it short (2986 calls of 3000).
# The runs' output is printed whole, in this order, once all have ended.
asan_logs=$(mktemp -d)
asan_build() {
  cmake --build build-asan --target "$1" || { wait; exit 1; }
}
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVIK_SANITIZE=address,undefined \
  "${sanitizer_flags[@]}" >/dev/null
# The decoding tests' program holds the decoding tests alone
# (tarvik-io/CMakeLists.txt): the writers', tags' and resampler's tests are
# not compiled here (about 60 CPU seconds fewer on two cores).
asan_build tarvik_io_decode_tests
run_logged "$asan_logs" decoding env TARVIK_FUZZ_ROUNDS=3000 build-asan/tarvik-io/tarvik_io_decode_tests --gtest_filter='Decode*:WordLength*'
# The whole program under the same sanitizers: the fuzz test's mutated
# headers and a round of random flips through the sanitized export (under a
# minute; building the program adds a few).
asan_build tarvik-app
run_logged "$asan_logs" program env TARVIK_SANITIZED_PROGRAM="$PWD/build-asan/tarvik-app/tarvik-app" \
  build/tarvik-app/tarvik_app_tests --gtest_filter='HeadlessFuzz.*'
# Every window command in process with hostile arguments, sanitized: the
# fuzz test built beside the program (one file more to compile and a link,
# about a minute) and 3000 calls in two runs of 1500 from seeds of their own,
# side by side, each bounded to two minutes. A run keeps about one core busy:
# on two cores the 3000 calls took 88 s in one run, 53 s in two (with two busy
# loops on the cores, 125 s: the bound ended one run at 1448 calls, every
# command called).
asan_build tarvik_command_fuzz
wait
for seed in 20261213 20261214; do
  run_logged "$asan_logs" "commands-$seed" env TARVIK_FUZZ_ROUNDS=1500 TARVIK_FUZZ_SEED=$seed \
    build-asan/tarvik-app/tarvik_command_fuzz --gtest_brief=1
done
wait
report_runs "$asan_logs" decoding "the AddressSanitizer run decoding" program "the AddressSanitizer run program" \
  commands-20261213 "the AddressSanitizer run commands (seed 20261213)" \
  commands-20261214 "the AddressSanitizer run commands (seed 20261214)"
stage_done "the AddressSanitizer builds and fuzzing"

# The window's self-test, end to end in the real window: the full run (its
# stages and the legs it calls, the albums' included, and its files checked
# from outside), the backend's close of the main window, the cheap negative
# controls (a forced failure, the probe leg with the add's probe switched
# off, a worker the panic leg does not know, the pages kept from painting,
# whose pictures must fail by name), the single-leg runs whose
# verdicts are cheap (the probe leg, the long list, the make, scan and export
# workers' panics, the match leg, the release run with the Export view's
# legs: about 3 min together, measured at 185 s on a loaded 8-core machine),
# and a window without the self-test ended by SIGTERM. After every run the
# script checks that none of its processes (Xvfb, the pages' WebKit
# processes) is still alive.
# Left out, for the 60-minute bound on two cores: "force-invalid" (a full
# run with every flurry spaced out; as long as the full run, about 14 min),
# "sound" and "sound-noskip" (the Sound view's legs alone, about 80 s each;
# the full run calls the same legs), "panic-load" (about 10 s; it once found
# the profile select covered while the window was still being placed), and
# "no-start" (120 s by design). The full run does not call the single-leg
# runs' own legs (the long list, the release run's Export view leg, the
# worker panics), nor checkLandingMoves (the sound run's).
# The runs keep the machine to themselves: they work more than they wait
# (the makes, the exports and the pages' drawing). Started beside the thread
# build and groups on two cores, the runs took 1911 s (844 s alone in an
# earlier two-core run) and the thread build about 20 minutes: nothing saved
# against the two stages one after the other (about 1350 s).
# Nor within the stage: with the other runs one after the other beside the
# full run, on two quiet cores the stage took 693 s against 776 s (706 and
# 681 CPU seconds), but with two busy loops sharing the cores the full run
# took the share the others used: 1180 s against 808 s alone (the stage
# 1450 s against 1251; a stray second full run shared its first minutes).
bash scripts/selftest.sh ci quiet-quit
stage_done "the self-test runs"
TMPDIR=$system_tmp python3 tests/scripts/test_tmpdir.py end "$after_tmp"
