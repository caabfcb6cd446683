# The desktop benches' session, sourced by them: a private X server (no
# window manager) and session bus, folders of their own under $scratch, and a
# tray host, as a desktop has one. Expects $root, $scratch and the array
# pids (what the bench's cleanup ends); XVFB_OPTIONS adds options to Xvfb.
exec {display_fd}<> <(:)
# shellcheck disable=SC2086
Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 ${XVFB_OPTIONS:-} -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 20 number <&"$display_fd" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
mkdir -p "$scratch"/{home,data,state,config,cache,bus}
{ read -r bus_address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 \
  --address="unix:dir=$scratch/bus")
pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS=$bus_address HOME=$scratch/home XDG_DATA_HOME=$scratch/data \
  XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache NO_AT_BRIDGE=1
unset WAYLAND_DISPLAY

cc -O1 -o "$scratch/status_notifier_watcher" "$root/bench/status_notifier_watcher.c" \
  $(pkg-config --cflags --libs gio-2.0)
"$scratch/status_notifier_watcher" &
pids+=($!)
for _ in $(seq 100); do
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
    org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
  sleep 0.1
done
