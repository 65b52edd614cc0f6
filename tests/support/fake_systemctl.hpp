// A stand-in for "systemctl --user" in program tests (run through
// VELTRA_SYSTEMCTL): every call is appended to systemctl.log beside it;
// start runs the unit's ExecStart with its Environment lines in a session of
// its own, stop ends that process, and show reports what a user manager
// would for the unit file in $HOME/.config/systemd/user.
#pragma once

namespace veltra::testsupport {

inline constexpr const char* kFakeSystemctl = R"fake(d=$(dirname "$0")
echo "$*" >> "$d/systemctl.log"
[ "$1" = "--user" ] || exit 2
verb=$2; unit=$3
f="$HOME/.config/systemd/user/$unit"
pidf="$d/$unit.pid"
running() { [ -f "$pidf" ] && kill -0 "$(cat "$pidf")" 2>/dev/null; }
case "$verb" in
  start)
    running && exit 0
    [ -f "$f" ] || { echo "Unit $unit not found."; exit 5; }
    envs=$(sed -n 's/^Environment=//p' "$f" | tr -d '"')
    cmd=$(sed -n 's/^ExecStart=//p' "$f" | tr -d '"')
    env $envs setsid $cmd </dev/null >>"$d/service.log" 2>&1 &
    echo $! > "$pidf" ;;
  stop)
    if running; then
      p=$(cat "$pidf"); kill "$p"; n=0
      while kill -0 "$p" 2>/dev/null && [ $n -lt 400 ]; do sleep 0.05; n=$((n+1)); done
    fi
    rm -f "$pidf" ;;
  show)
    case "$4" in
      --property=ActiveState) if running; then echo active; else echo inactive; fi ;;
      *) echo "LoadState=loaded"; echo "FragmentPath=$f"; echo "NeedDaemonReload=no"
         echo "Environment=$(sed -n 's/^Environment=//p' "$f" | tr -d '"' | tr '\n' ' ')"
         if running; then echo "MainPID=$(cat "$pidf")"; else echo "MainPID=0"; fi
         cmd=$(sed -n 's/^ExecStart=//p' "$f" | tr -d '"')
         echo "ExecStart={ path=${cmd%% *} ; argv[]=$cmd ; ignore_errors=no }" ;;
    esac ;;
  *) exit 2 ;;
esac
)fake";

}  // namespace veltra::testsupport
