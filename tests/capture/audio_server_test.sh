#!/usr/bin/env bash
# scripts/audio-server ends only processes it started: after a server was
# killed, a later stop or start in its folder must leave alone any process
# that has since been given one of the dead server's ids.
set -euo pipefail
script=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/glowbeat-audio-server-test.XXXXXX")
bystander=""
cleanup() {
  [ -n "$bystander" ] && kill "$bystander" 2>/dev/null
  "$script" stop "$work/server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

for kind in pulseaudio pipewire; do
  echo "== $kind"
  "$script" start "$kind" "$work/server" >/dev/null
  read -r first _ <"$work/server/pids"
  kill -0 "$first" || fail "$kind: the server is not running after start"
  "$script" kill "$work/server"
  for _ in $(seq 50); do kill -0 "$first" 2>/dev/null || break; sleep 0.05; done
  kill -0 "$first" 2>/dev/null && fail "$kind: kill left the server running"

  # A process that now holds a noted id, as if the id had come round.
  sleep 300 &
  bystander=$!
  echo "$bystander 1" >>"$work/server/pids"
  "$script" stop "$work/server"
  kill -0 "$bystander" 2>/dev/null || fail "$kind: stop ended a process the server never started"
  [ -e "$work/server" ] && fail "$kind: stop left the folder"

  sleep 300 &
  other=$!
  mkdir -p "$work/server"
  echo "$other 1" >"$work/server/pids"
  "$script" start "$kind" "$work/server" >/dev/null
  kill -0 "$other" 2>/dev/null || fail "$kind: start ended a process noted by an earlier server's folder"
  "$script" stop "$work/server"
  kill "$bystander" "$other" 2>/dev/null || true
  bystander=""
done
echo "audio-server ends only its own processes"
