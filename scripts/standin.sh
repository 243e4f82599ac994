# shellcheck shell=bash
# Sourced by the scripts that run the program against the local stand-in service
# (tools/standin): starts it, points the program at it and stops it when the script exits.
#
#   source scripts/standin.sh
#   on_exit COMMAND [ARG...]       runs COMMAND when the script exits, the last registered first
#   standin_start DIR [OPTION...]  starts tools/standin/server.js --dir DIR [OPTION...], waits for
#                                  its READY line and exports HTTPS_PROXY, https_proxy and
#                                  SSL_CERT_FILE for the program (NO_PROXY unset); it stops on exit
#
# The helper owns the script's EXIT trap: a script that sources it registers its own clean-up
# with on_exit instead of a trap of its own.

standin_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# How long the stand-in may take to listen: --music synthesises and encodes for about 5 s.
standin_ready_seconds=60
exit_commands=()

run_exit_commands() {
  local i
  for ((i = ${#exit_commands[@]} - 1; i >= 0; i--)); do
    eval "${exit_commands[i]}" || true
  done
}
trap run_exit_commands EXIT

on_exit() {
  exit_commands+=("$(printf '%q ' "$@")")
}

# SIGTERM ends the stand-in at once, even before it listens; so does the end of its standard
# input, which the script's end brings about even when the script is killed outright.
standin_stop() {
  kill "$standin_pid" 2>/dev/null || true
  wait "$standin_pid" 2>/dev/null || true
}

standin_start() {
  local dir=$1 ready json
  shift
  coproc STANDIN { exec node "$standin_root/tools/standin/server.js" --dir "$dir" "$@"; }
  # shellcheck disable=SC2153 # STANDIN_PID is the coproc's
  standin_pid=$STANDIN_PID
  on_exit standin_stop
  if ! read -r -t "$standin_ready_seconds" ready <&"${STANDIN[0]}" || [[ $ready != "READY "* ]]; then
    echo "the stand-in service did not start" >&2
    return 1
  fi
  json=${ready#READY }
  export HTTPS_PROXY https_proxy SSL_CERT_FILE
  HTTPS_PROXY=http://127.0.0.1:$(node -e 'console.log(JSON.parse(process.argv[1]).proxy)' "$json")
  https_proxy=$HTTPS_PROXY
  SSL_CERT_FILE=$(node -e 'console.log(JSON.parse(process.argv[1]).ca)' "$json")
  unset NO_PROXY no_proxy
}
