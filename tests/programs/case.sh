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

# Seconds one run may take before it counts as hung: about four times the
# slowest case (run/stack-exhausted under the sanitizers and the collector's
# stress mode, on two cores).
case_seconds=300

# run_orvel DIR COMMAND...: runs COMMAND in the fresh working directory
# DIR/cwd with ORVEL_ASCII=1 and NO_COLOR=1 and no ORVEL_LOG or
# ORVEL_BACKTRACE, standard input empty; leaves DIR/stdout, DIR/stderr,
# DIR/status and DIR/files (the names the run left in its working directory,
# one a line, sorted). A run that outlasts case_seconds ends the runner with
# status 1.
run_orvel() {
  local dir=$1 status
  shift
  mkdir -p "$dir/cwd"
  (cd "$dir/cwd" && env -u ORVEL_LOG -u ORVEL_BACKTRACE ORVEL_ASCII=1 NO_COLOR=1 \
    timeout -k 5 "$case_seconds" "$@" >"$dir/stdout" 2>"$dir/stderr" </dev/null)
  status=$?
  if ((status == 124 || status == 137)); then
    echo "timed out after $case_seconds s: $*"
    exit 1
  fi
  echo "$status" >"$dir/status"
  (cd "$dir/cwd" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort) >"$dir/files"
}
