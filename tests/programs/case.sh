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

# run_orvel DIR COMMAND...: runs COMMAND in the fresh working directory
# DIR/cwd with ORVEL_ASCII=1 and NO_COLOR=1 and no ORVEL_LOG or
# ORVEL_BACKTRACE, standard input empty; leaves DIR/stdout, DIR/stderr,
# DIR/status and DIR/files (the names the run left in its working directory,
# one a line, sorted).
run_orvel() {
  local dir=$1
  shift
  mkdir -p "$dir/cwd"
  (cd "$dir/cwd" && env -u ORVEL_LOG -u ORVEL_BACKTRACE ORVEL_ASCII=1 NO_COLOR=1 \
    "$@" >"$dir/stdout" 2>"$dir/stderr" </dev/null)
  echo $? >"$dir/status"
  (cd "$dir/cwd" && find . -mindepth 1 -maxdepth 1 -printf '%P\n' | LC_ALL=C sort) >"$dir/files"
}
