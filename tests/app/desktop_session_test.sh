#!/usr/bin/env bash
# scripts/desktop-session with the real Xvfb and openbox, and with an openbox
# that fails in the ways a loaded machine or a crash makes it fail: the
# command runs only on a display whose window manager manages windows, an
# openbox that ends is started again, and a session that can have none fails
# with one sentence and never runs the command.
#   desktop_session_test.sh DESKTOP_SESSION
set -euo pipefail
session=$(realpath "$1")
work=$(mktemp -d "${TMPDIR:-/tmp}/glowbeat-session-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
real_openbox=$(command -v openbox)
status=0
fail() {
  echo "FAILED: $*" >&2
  status=1
}

# What the command checks: a window mapped now joins the window manager's
# client list, and the manager is a live openbox.
cat >"$work/managed" <<'CHECK'
#!/usr/bin/env bash
xmessage -title glowbeat-test-window . >/dev/null 2>&1 &
window=$!
for _ in $(seq 100); do
  wmctrl -l 2>/dev/null | grep -qF glowbeat-test-window && break
  sleep 0.05
done
wmctrl -l | grep -qF glowbeat-test-window && managed=yes || managed=no
kill "$window"
pid=$(xprop -root -notype _OPENBOX_PID | sed -n 's/^_OPENBOX_PID = //p')
echo "ran managed=$managed"
[ "$managed" = yes ] && kill -0 "$pid"
CHECK
# The same, after ending the window manager where it stands; the X server,
# whose last client that was, has not started over and lost what it held.
cat >"$work/kill-then-managed" <<CHECK
#!/usr/bin/env bash
xprop -root -f _GLOWBEAT_MARK 8s -set _GLOWBEAT_MARK kept
kill -9 "\$(xprop -root -notype _OPENBOX_PID | sed -n 's/^_OPENBOX_PID = //p')"
sleep 0.5
"$work/managed" || exit
xprop -root -notype _GLOWBEAT_MARK
CHECK
chmod +x "$work/managed" "$work/kill-then-managed"

# An openbox on PATH that behaves as `mode` says on its first start, and is
# the real one after that; each start is counted in DIR/starts.
fake_openbox() {
  local dir=$1 mode=$2
  mkdir -p "$dir"
  cat >"$dir/openbox" <<FAKE
#!/usr/bin/env bash
echo start >>"$dir/starts"
if [ "\$(wc -l <"$dir/starts")" -eq 1 ] || [ "$mode" = "always-ends" ]; then
  case "$mode" in
    ends|always-ends) echo "openbox: cannot go on" >&2; exit 3 ;;
    idles) exec sleep 600 ;;
  esac
fi
exec "$real_openbox" "\$@"
FAKE
  chmod +x "$dir/openbox"
}

# name | openbox's first start | seconds each start has | command |
# expected exit status | starts | what standard output holds | what standard
# error holds
cases=(
  "real openbox|real|30|managed|0|1|ran managed=yes|"
  "an openbox that ends at once is started again|ends|30|managed|0|2|ran managed=yes|"
  "an openbox that never takes the display is started again|idles|5|managed|0|2|ran managed=yes|"
  "an openbox that always ends: one sentence and its log, the command never runs|always-ends|30|managed|1|2||no window manager on display :[0-9]+: openbox was started twice and it ended with status 3\\..*cannot go on"
  "an openbox killed while the command runs is started again, on the same display|real|30|kill-then-managed|0|2|_GLOWBEAT_MARK = \"kept\"|openbox ended with status 137 while the command ran; starting it again"
)
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name mode wait command want_status want_starts want_out want_err <<<"$entry"
  dir=$work/case-$((++n))
  fake_openbox "$dir" "$mode"
  got_status=0 failed_before=$status status=0
  PATH="$dir:$PATH" GLOWBEAT_WM_WAIT=$wait timeout 120 "$session" "$work/$command" \
    >"$dir/out" 2>"$dir/err" || got_status=$?
  starts=$(wc -l <"$dir/starts")
  [ "$got_status" = "$want_status" ] || fail "$name: exit status $got_status, not $want_status"
  [ "$starts" = "$want_starts" ] || fail "$name: openbox started $starts times, not $want_starts"
  if [ -n "$want_out" ]; then
    grep -qxF "$want_out" "$dir/out" || fail "$name: the command printed '$(cat "$dir/out")'"
  else
    [ ! -s "$dir/out" ] || fail "$name: the command ran: '$(cat "$dir/out")'"
  fi
  if [ -n "$want_err" ]; then
    tr '\n' ' ' <"$dir/err" | grep -qE "$want_err" || fail "$name: standard error was: $(cat "$dir/err")"
  fi
  [ "$status" -eq 0 ] || sed 's/^/  /' "$dir/err" >&2
  [ "$failed_before" -eq 0 ] || status=1
done
exit "$status"
