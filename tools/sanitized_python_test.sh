#!/usr/bin/env bash
# Runs a test command of the interpreter against the sanitizer build of the
# extension module.
#
#   sanitized_python_test.sh LOG_DIR SOURCE_DIR MODULE -- COMMAND...
#
# The interpreter is not built with the sanitizers, so their runtime (with the
# C++ runtime, see below) is preloaded into it, and objects go to the plain allocator where
# AddressSanitizer watches them. Any sanitizer error ends the command at once
# and fails the test.
#
# Leaks need care: the interpreter leaves memory of its own at exit, and every
# allocation of ours has interpreter frames below it, so a suppression that
# names the interpreter would hide our leaks too. Instead leak reports go to
# LOG_DIR without changing the exit status, and the test fails when any
# report's stack has a frame of ours: one in MODULE or in a file under
# SOURCE_DIR.
#
# QUORLITH_CXX names the compiler whose runtime is preloaded (default g++).
set -uo pipefail

if [[ $# -lt 5 || $4 != "--" ]]; then
  echo "usage: $0 LOG_DIR SOURCE_DIR MODULE -- COMMAND..." >&2
  exit 2
fi
log_dir=$1
source_dir=${2%/}/
module=$(basename "$3")
shift 4

rm -rf "$log_dir"
mkdir -p "$log_dir"
runtime=$("${QUORLITH_CXX:-g++}" -print-file-name=libasan.so)
if [[ ! -e $runtime ]]; then
  echo "AddressSanitizer runtime not found: $runtime" >&2
  exit 2
fi
# The sanitizer runtime looks up the C++ library's exception throwing when it
# starts, to intercept it. The interpreter loads that library only with the
# module, too late: without it preloaded as well, the first C++ exception
# thrown in the module aborts the process.
cxx_runtime=$("${QUORLITH_CXX:-g++}" -print-file-name=libstdc++.so)
if [[ ! -e $cxx_runtime ]]; then
  echo "C++ runtime not found: $cxx_runtime" >&2
  exit 2
fi

# Options given later override earlier ones. The exit code set through
# LSAN_OPTIONS is the runtime's common one; abort_on_error keeps every error
# other than a leak fatal all the same. The slow unwinder follows the stacks
# through the interpreter, which is built without frame pointers.
LD_PRELOAD="$runtime:$cxx_runtime${LD_PRELOAD:+:$LD_PRELOAD}" \
PYTHONMALLOC=malloc \
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}abort_on_error=1:halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:log_path=$log_dir/sanitizer" \
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}exitcode=0" \
UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1:log_path=$log_dir/sanitizer" \
  "$@"
status=$?

shopt -s nullglob
logs=("$log_dir"/sanitizer.*)

if [[ $status -ne 0 ]] || grep -qE "ERROR: AddressSanitizer|runtime error:" /dev/null "${logs[@]}"; then
  for log in "${logs[@]}"; do
    echo "---- $log" >&2
    cat "$log" >&2
  done
  [[ $status -ne 0 ]] && exit "$status"
  exit 1
fi

# One leak report is the block from its "Direct leak"/"Indirect leak" line to
# the next empty line.
ours=0
ignored=0
for log in "${logs[@]}"; do
  result=$(awk -v module="$module" -v source="$source_dir" '
    function finish() {
      if (block != "") {
        if (mine) { printf "%s\n", block > "/dev/stderr"; ours++ } else ignored++
      }
      block = ""; mine = 0
    }
    /^(Direct|Indirect) leak of/ { finish(); block = $0; next }
    block != "" && /^[[:space:]]*$/ { finish(); next }
    block != "" {
      block = block "\n" $0
      if (index($0, module) || index($0, source)) mine = 1
    }
    END { finish(); print ours + 0, ignored + 0 }
  ' "$log")
  read -r log_ours log_ignored <<<"$result"
  ours=$((ours + log_ours))
  ignored=$((ignored + log_ignored))
done

if [[ $ours -gt 0 ]]; then
  echo "$ours leak reports involve our code (logs in $log_dir)." >&2
  exit 1
fi
echo "Sanitizers: no error; $ignored leak reports of the interpreter alone ignored."
