# Sourced by the scripts. quietly <command...> runs a command with its output
# set aside; when it fails, the command and the last lines of its output go
# to stderr and the script exits with the command's status.
quietly() {
  local log status=0
  log=$(mktemp)
  "$@" >"$log" 2>&1 || status=$?
  if ((status)); then
    echo "failed (status $status): $*" >&2
    tail -n 40 "$log" >&2
    rm -f "$log"
    exit "$status"
  fi
  rm -f "$log"
}
