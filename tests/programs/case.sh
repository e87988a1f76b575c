# Sourced by the case runners: the command line of a case and one run of the
# binary the way every case runs.

# case_words CASE PATH: sets `words` to the command line of CASE after the
# program's name: PATH alone, or the words of NAME.args with @FILE@ replaced
# by PATH.
case_words() {
  local args=${1%.orv}.args
  words=("$2")
  if [ -f "$args" ]; then
    read -ra words <"$args"
    words=("${words[@]//@FILE@/$2}")
  fi
}

# Bounds on one run, so that a hung case fails on its own: CPU seconds
# (about 2.5 times the slowest case, run/stack-exhausted, which takes 74 s
# under the sanitizers, with or without the collector's stress mode), and
# seconds of wall time for a run that waits instead, generous for a machine
# that runs many tests at once.
case_cpu_seconds=180
case_seconds=900

# run_orvel DIR COMMAND...: runs COMMAND in the fresh working directory
# DIR/cwd with ORVEL_ASCII=1 and NO_COLOR=1 and no ORVEL_LOG or
# ORVEL_BACKTRACE, standard input empty; leaves DIR/stdout, DIR/stderr,
# DIR/status and DIR/files (the names the run left in its working directory,
# one a line, sorted). A run beyond either bound ends the runner with status 1.
run_orvel() {
  local dir=$1 status
  shift
  mkdir -p "$dir/cwd"
  (cd "$dir/cwd" && ulimit -t "$case_cpu_seconds" &&
    env -u ORVEL_LOG -u ORVEL_BACKTRACE ORVEL_ASCII=1 NO_COLOR=1 \
      timeout -k 5 "$case_seconds" "$@" >"$dir/stdout" 2>"$dir/stderr" </dev/null)
  status=$?
  # timeout's own status, or the signals of the two limits (SIGKILL, SIGXCPU)
  if ((status == 124 || status == 137 || status == 152)); then
    echo "hung: over $case_cpu_seconds s of CPU time or $case_seconds s in all: $*"
    exit 1
  fi
  echo "$status" >"$dir/status"
  (cd "$dir/cwd" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort) >"$dir/files"
}
