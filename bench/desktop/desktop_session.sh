# The desktop benches' session, sourced by them: a private X server (no
# window manager) and session bus, folders of their own in a scratch folder
# ($scratch), and a tray host, as a desktop has one. Expects $root; what the
# bench starts itself goes into the array pids, which the exit ends with the
# session. XVFB_OPTIONS adds options to Xvfb. A session that cannot start
# leaves the bench's targets not measured (bench/desktop/verdict.sh, sourced
# first).

# Run as root, the program installs the browser extension in the system's
# folders (Chromium's link and the copy it leads to, Chrome's record), and a
# build without tests has no switch that moves them: the bench then runs in
# a mount namespace of its own with empty folders over them, so the machine
# keeps nothing of it. A folder the machine lacks is made in a layer over its
# parent that lives in memory, so neither the machine nor a program beside
# the bench ever sees it.
if [[ $(id -u) == 0 && -z ${TARVO_BENCH_OWN_MOUNTS:-} ]]; then
  exec env TARVO_BENCH_OWN_MOUNTS=1 unshare --mount --propagation private -- bash "$0" "$@"
fi
layers=()
if [[ -n ${TARVO_BENCH_OWN_MOUNTS:-} ]]; then
  # Shallower folders first: a layer over a parent hides the mounts below it.
  for folder in /usr/share/google-chrome /usr/share/chromium/extensions /var/lib/tarvo-browser-extension; do
    parent=$(dirname "$folder")
    [[ -d $parent ]] || continue
    if [[ ! -d $folder ]]; then
      layer=$(mktemp -d)
      layers+=("$layer")
      mount -t tmpfs -o mode=0700 tmpfs "$layer"
      mkdir "$layer/upper" "$layer/work"
      mount -t overlay overlay -o "lowerdir=$parent,upperdir=$layer/upper,workdir=$layer/work" "$parent"
      mkdir "$folder"
    fi
    mount -t tmpfs -o mode=0755 tmpfs "$folder"
  done
fi

scratch=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$scratch"
  for layer in "${layers[@]}"; do umount --lazy "$layer" && rmdir "$layer"; done
}
trap cleanup EXIT

# BENCH_DISPLAY=N puts the private X server on display :N, one the caller
# knows to be free; without it Xvfb takes the first free display itself.
if [[ -n ${BENCH_DISPLAY:-} ]]; then
  [[ $BENCH_DISPLAY =~ ^[0-9]+$ ]] || not_measured "BENCH_DISPLAY must be a display number"
  [[ ! -e /tmp/.X11-unix/X$BENCH_DISPLAY ]] || not_measured "display :$BENCH_DISPLAY is taken"
  exec {display_fd}<> <(:)
  # shellcheck disable=SC2086
  Xvfb ":$BENCH_DISPLAY" -displayfd "$display_fd" -screen 0 1920x1080x24 ${XVFB_OPTIONS:-} -nolisten tcp \
    >/dev/null 2>&1 &
else
  exec {display_fd}<> <(:)
  # shellcheck disable=SC2086
  Xvfb -displayfd "$display_fd" -screen 0 1920x1080x24 ${XVFB_OPTIONS:-} -nolisten tcp >/dev/null 2>&1 &
fi
pids+=($!)
read -r -t 20 number <&"$display_fd" || not_measured "Xvfb did not start"
export DISPLAY=":$number"
mkdir -p "$scratch"/{home,data,state,config,cache,bus,tmp}
{ read -r bus_address; read -r bus_pid; } < <(dbus-daemon --session --fork --print-address=1 --print-pid=1 \
  --address="unix:dir=$scratch/bus")
pids+=("$bus_pid")
export DBUS_SESSION_BUS_ADDRESS=$bus_address HOME=$scratch/home XDG_DATA_HOME=$scratch/data \
  XDG_STATE_HOME=$scratch/state XDG_CONFIG_HOME=$scratch/config XDG_CACHE_HOME=$scratch/cache NO_AT_BRIDGE=1
# The tray's icon folder is made in TMPDIR, and a program the bench ends
# leaves it there.
export TMPDIR=$scratch/tmp
unset WAYLAND_DISPLAY

cc -O1 -o "$scratch/status_notifier_watcher" "$root/bench/desktop/status_notifier_watcher.c" \
  $(pkg-config --cflags --libs gio-2.0)
"$scratch/status_notifier_watcher" &
pids+=($!)
for _ in $(seq 100); do
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus -m org.freedesktop.DBus.NameHasOwner \
    org.kde.StatusNotifierWatcher 2>/dev/null | grep -q true && break
  sleep 0.1
done
