# Shared by the run and test commands: installing what they need, building,
# and the Wine prefix of our own. Source it; don't run it.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
BUILD="$ROOT/build"
export WINEPREFIX="${WINEPREFIX:-$BUILD/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko download prompts while the prefix is made.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
EXE="$BUILD/windows/native_windows_receiver.exe"

PACKAGES=(
  cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
  wine wine64 xvfb xdotool x11-utils imagemagick tesseract-ocr fonts-dejavu-core
  python3 python3-pefile iproute2 iptables util-linux procps libturbojpeg0-dev
  nodejs chromium
)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Installs whatever of PACKAGES is missing; does nothing when all are present.
install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

build_windows() {
  log "building the Windows receiver (MinGW-w64)"
  cmake --preset windows -S "$ROOT" >/dev/null
  cmake --build --preset windows
}

# The receiver's exe alone, without the tests and benchmarks beside it.
build_receiver() {
  log "building the Windows receiver (MinGW-w64)"
  cmake --preset windows -S "$ROOT" >/dev/null
  cmake --build --preset windows --target native_windows_receiver
}

# True when something on this machine listens on TCP port 9595.
port_9595_listening() {
  ss -Hltn 'sport = :9595' | grep -q .
}

build_native() {
  log "building the native tests and tools"
  cmake --preset native -S "$ROOT" >/dev/null
  cmake --build --preset native
}

# A Wine prefix of our own, with the settings of scripts/wineprefix.reg: "Segoe
# UI" mapped to an installed family, and no crash dialog.
prepare_wineprefix() {
  local settings="$ROOT/scripts/wineprefix.reg" marker="$WINEPREFIX/.receiver-ready"
  if [ -f "$marker" ] && cmp -s "$settings" "$marker"; then
    return 0
  fi
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    log "preparing the Wine prefix at $WINEPREFIX"
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || { echo "wineboot could not make the prefix at $WINEPREFIX" >&2; return 1; }
  fi
  wine regedit "$settings" >/dev/null 2>&1 || { echo "wine regedit could not apply $settings" >&2; return 1; }
  wineserver -w
  cp "$settings" "$marker"
}

# Runs ctest with the given arguments. Fails when a test failed, when no test
# was found, and when any test was skipped: the test command installs what
# every suite needs, so a skip means something is missing, never a pass.
run_ctest() {
  local log rc
  log="$(mktemp)"
  set +e
  ctest --no-tests=error "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  if grep -q '(Skipped)' "$log"; then
    echo "skipped, so not passed:" >&2
    grep '(Skipped)' "$log" >&2
    grep -h 'skipped ' "$log" | sed 's/^/  /' >&2 || true
    rc=1
  fi
  rm -f "$log"
  return "$rc"
}

# Starts Xvfb on a free display and exports DISPLAY. Sets XVFB_PID. The screen
# holds the window at twice the usual DPI (1680x1200 outer) with room to spare.
start_xvfb() {
  local fifo
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1920x1280x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  local number
  read -r -t 20 number <"$fifo" || { rm -f "$fifo"; echo "Xvfb did not start" >&2; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$number"
  # Wine waits for a window manager each time a window is shown or hidden.
  python3 "$ROOT/scripts/wm_state.py" &
  WM_STATE_PID=$!
}

# Runs the calling script again in a private network and mount namespace, as
# root: port 9595 is fixed and Wine's sockets belong to the wineserver, so a
# namespace keeps both away from anything else on the machine. Returns only
# where no namespace can be made.
reexec_in_private_namespace() {
  if [ "$(id -u)" -eq 0 ] && unshare -n -m true 2>/dev/null; then
    RECEIVER_PRIVATE_NS=1 exec unshare -n -m bash "$0" "$@"
  fi
  log "no private namespace (needs root): sharing this machine's network and X sockets"
}

# Inside a private network and mount namespace (unshare -n -m): loopback up,
# and private folders for X's and the wineserver's socket files, which are
# shared through /tmp, so this run reaches only the servers it starts (and
# the wineserver's sockets live in this namespace).
enter_private_namespace() {
  ip link set lo up
  mkdir -p /tmp/.X11-unix "/tmp/.wine-$(id -u)"
  mount -t tmpfs tmpfs /tmp/.X11-unix
  mount -t tmpfs tmpfs "/tmp/.wine-$(id -u)"
}

# A virtual display and one persistent wineserver for this run (each Wine
# process then starts in well under a second). Sets XVFB_PID; pair it with
# stop_wine_session.
start_wine_session() {
  start_xvfb
  wineserver -p
  # Start Wine's own services now, detached from the caller's output pipes:
  # started by the first program they would hold those pipes open, and a
  # caller such as ctest would wait forever.
  wineboot >/dev/null 2>&1 </dev/null
}

stop_wine_session() {
  wineserver -k 2>/dev/null || true
  [ -n "${WM_STATE_PID:-}" ] && kill "$WM_STATE_PID" 2>/dev/null || true
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}

# Starts the receiver under Wine in the background and waits up to 30 s for
# port 9595 to listen. Sets RECEIVER_PID: Wine execs its loader in place, so
# that is the Windows process itself.
start_receiver() {
  log "starting the receiver"
  wine "$EXE" >/dev/null 2>&1 </dev/null &
  RECEIVER_PID=$!
  local _
  for _ in $(seq 1 300); do
    port_9595_listening && return 0
    sleep 0.1
  done
  echo "the receiver did not listen on 9595 within 30 s" >&2
  return 1
}

# Closes the receiver's window as a user would (Alt+F4) and waits up to 5 s
# for RECEIVER_PID to end; the caller's clean-up kills it if it has not.
close_receiver() {
  local window _
  window="$(xdotool search --name '^Orvessa Receiver for Windows$' 2>/dev/null | head -n 1 || true)"
  [ -n "$window" ] || return 0
  xdotool key --window "$window" alt+F4 >/dev/null 2>&1 || true
  for _ in $(seq 1 50); do
    kill -0 "$RECEIVER_PID" 2>/dev/null || break
    sleep 0.1
  done
}
