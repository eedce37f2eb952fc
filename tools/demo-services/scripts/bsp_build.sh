#!/bin/bash
# Simulated BSP build script: prints the stages, progress and markers of a
# build, writes a small placeholder image into the image folder, builds nothing.
# When TARNWICK_DEMO_DOCKER_IMAGE names a local image, the steps run inside a
# real container of it (network "none", removed when it ends), through sudo
# with PASSWORD on standard input.
# Failure modes (TARNWICK_DEMO_FAIL=bsp_build[:mode]): marker (an [ERROR] line
# and exit 1), exit (exit 2 without a marker), nomarker (exit 0 without a
# marker), hang (stops at 50% until a signal ends it).
# @@PRELUDE@@
DEMO_USAGE="-m <manifest> -r <RAM size> [-c <modular file>] [-k <token>] [-d <source-downloads folder>]"
demo_parse "m:r:c:k:d:" "$@"
DEMO_MANIFEST="${OPT_m:-}"
demo_record
[ -n "${OPT_m:-}" ] || demo_usage "-m <manifest> is required"
[ -n "${OPT_r:-}" ] || demo_usage "-r <RAM size> is required"
demo_banner
echo "[INFO] Manifest: $OPT_m, RAM size: $OPT_r"
demo_need_password
if [ -n "${SEEN_c:-}" ]; then
  if [ ! -f "$OPT_c" ]; then
    echo "[ERROR] Kernel module file not found: $OPT_c"
    exit 1
  fi
  enabled=$(grep -o '"enabled"[[:space:]]*:[[:space:]]*"1"' "$OPT_c" | wc -l)
  disabled=$(grep -o '"enabled"[[:space:]]*:[[:space:]]*"0"' "$OPT_c" | wc -l)
  echo "[INFO] Kernel module selection from $OPT_c: $enabled enabled, $disabled disabled"
fi
if [ -n "${SEEN_k:-}" ]; then
  echo "[INFO] Repository token supplied for the private layers"
fi
if [ -n "${SEEN_d:-}" ]; then
  if [ -d "$OPT_d/downloads" ] || [ -d "$OPT_d" ]; then
    echo "[INFO] Using pre-fetched source downloads from $OPT_d"
  else
    echo "[WARNING] Source-downloads folder $OPT_d not found; sources come from the network"
  fi
fi
mode="$(demo_fail_mode)"

# The steps inside a real container: the same stages, progress and markers,
# the placeholder image written through the bind mount of the image folder.
# Process 1 of the container only watches: it runs the steps as its child, and
# ends them and itself on SIGINT/SIGTERM (passed on by the client) and when its
# standard input closes, which is how the container learns that its client is
# gone; without that a killed client would leave the build running unattended.
# POSIX sh only, for a busybox image.
DEMO_IN_CONTAINER='
if [ "$1" = steps ]; then
  mode=$2 n30=$3 n25=$4 n20=$5 manifest=$6 ram=$7 branch=$8 image=$9
  nap() { [ "$1" = 0 ] || sleep "$1"; }
  stage() {
    echo "[INFO] Stage: $1"
    p=$2
    while [ "$p" -le "$3" ]; do printf "BSP Build Progress: %d%% %s\r" "$p" "$1"; nap "$4"; p=$((p + 1)); done
    printf "\n"
  }
  stage "Preparing the build container" 0 4 "$n30"
  stage "Syncing repositories from $manifest" 5 14 "$n30"
  echo "NOTE: Fetching sources in container $(cat /etc/hostname 2>/dev/null)" >&2
  stage "Fetching sources" 15 29 "$n25"
  stage "Compiling the boot loader" 30 44 "$n25"
  echo "WARNING: kernel config: CONFIG_DEBUG_INFO is not set (expected for release builds)" >&2
  p=45
  while [ "$p" -le 62 ]; do
    printf "BSP Build Progress: %d%% Compiling the kernel\r" "$p"
    nap "$n25"
    if [ "$p" = 50 ] && [ "$mode" = hang ]; then
      printf "\n[INFO] Waiting for a signal (hang mode)\n"
      while :; do sleep 1; done
    fi
    p=$((p + 1))
  done
  printf "\n"
  case "$mode" in
    marker)
      echo "ERROR: linux-6.1-r0 do_compile: oe_runmake failed (simulated)" >&2
      echo "[ERROR] Build failed in stage: Compiling the kernel"
      exit 1 ;;
    exit)
      echo "make[2]: *** [Makefile:1234: vmlinux] Error 139 (simulated)" >&2
      exit 2 ;;
  esac
  stage "Compiling the kernel" 63 70 "$n25"
  stage "Building the root file system" 71 94 "$n20"
  stage "Packing the image" 95 100 "$n30"
  printf "Placeholder image of the Tarnwick demo services\nmanifest=%s ram=%s branch=%s\n" \
    "$manifest" "$ram" "$branch" > "/workspace/output/$image"
  exit 0
fi
exec 3<&0
sh -c "$0" "$0" steps "$@" < /dev/null &
steps=$!
stop() { kill -KILL "$steps" 2> /dev/null; echo; echo "[INFO] Build container stopped ($1)"; exit "$2"; }
trap "stop SIGINT 130" INT
trap "stop SIGTERM 143" TERM
trap "stop \"its client is gone\" 129" HUP
{ while read -r _; do :; done; kill -HUP $$; } <&3 &
exec 3<&-
while :; do
  wait "$steps"
  rc=$?
  kill -0 "$steps" 2> /dev/null || exit "$rc"
done
'

build_in_container() {
  local name out_dir image hold holder="" rc=0 sig
  name="$(demo_container_name "$PWD")"
  out_dir="$PWD/output"
  image="${OPT_m%.xml}_${OPT_r}.img"
  mkdir -p "$out_dir" || exit 1
  echo "[INFO] Building in container $name from $TARNWICK_DEMO_DOCKER_IMAGE"
  if demo_docker container inspect "$name" > /dev/null 2>&1; then
    echo "[INFO] Removing the earlier container $name"
    demo_docker rm -f "$name" > /dev/null || exit 1
  fi
  # The client's standard input stays open while this script lives: the
  # container's watcher takes its end for the end of the build's owner. A pipe
  # of our own rather than sudo's input, so the password never reaches the
  # container when sudo does not ask for it.
  hold="$(mktemp -d)" || exit 1
  mkfifo -m 600 "$hold/stdin" || exit 1
  sleep 2147483647 > "$hold/stdin" &
  holder=$!
  end_container() {
    demo_docker rm -f "$name" > /dev/null 2>&1
    [ -z "$holder" ] || kill "$holder" 2> /dev/null
    rm -rf "$hold"
  }
  for sig in INT TERM; do
    case ",${TARNWICK_DEMO_IGNORE_SIGNALS:-}," in
      *,$sig,*) ;;
      *) trap "end_container; demo_on_signal $sig $([ $sig = INT ] && echo 2 || echo 15)" "$sig" ;;
    esac
  done
  printf '%s\n' "$PASSWORD" | sudo -S -p '' sh -c 'exec docker "$@" < "$0"' "$hold/stdin" \
    run -i --rm --network none --name "$name" --user "$(id -u):$(id -g)" \
    -v "$PWD:/workspace" -w /workspace "$TARNWICK_DEMO_DOCKER_IMAGE" \
    sh -c "$DEMO_IN_CONTAINER" "$DEMO_IN_CONTAINER" "$mode" "$(demo_scaled 0.3)" "$(demo_scaled 0.25)" \
    "$(demo_scaled 0.2)" "$OPT_m" "$OPT_r" "$DEMO_BRANCH" "$image" || rc=$?
  kill "$holder" 2> /dev/null
  holder=""
  rm -rf "$hold"
  trap - INT TERM
  [ "$rc" = 0 ] || exit "$rc"
  if [ "$mode" = nomarker ]; then
    echo "Build finished."
    exit 0
  fi
  echo "Final image generated at: $out_dir/$image"
  echo "[SUCCESS] BSP image build completed."
  exit 0
}
[ -z "${TARNWICK_DEMO_DOCKER_IMAGE:-}" ] || build_in_container

stage() { # name from to seconds-per-percent
  echo "[INFO] Stage: $1"
  demo_progress "BSP Build Progress" "$2" "$3" "$4" "$1"
}
stage "Preparing the build container" 0 4 0.3
stage "Syncing repositories from $OPT_m" 5 14 0.3
echo "NOTE: Fetching sources (simulated)" >&2
stage "Fetching sources" 15 29 0.25
stage "Compiling the boot loader" 30 44 0.25
echo "WARNING: kernel config: CONFIG_DEBUG_INFO is not set (expected for release builds)" >&2
for ((p = 45; p <= 62; p++)); do
  printf 'BSP Build Progress: %d%% Compiling the kernel\r' "$p"
  demo_nap 0.25
  if [ "$p" = 50 ] && [ "$mode" = hang ]; then
    printf '\n[INFO] Waiting for a signal (hang mode)\n'
    while :; do sleep 1; done
  fi
done
printf '\n'
case "$mode" in
  marker)
    echo "ERROR: linux-6.1-r0 do_compile: oe_runmake failed (simulated)" >&2
    echo "[ERROR] Build failed in stage: Compiling the kernel"
    exit 1 ;;
  exit)
    echo "make[2]: *** [Makefile:1234: vmlinux] Error 139 (simulated)" >&2
    exit 2 ;;
esac
stage "Compiling the kernel" 63 70 0.25
stage "Building the root file system" 71 94 0.2
stage "Packing the image" 95 100 0.3
out_dir="$PWD/output"
image="$out_dir/${OPT_m%.xml}_${OPT_r}.img"
mkdir -p "$out_dir"
printf 'Placeholder image of the Tarnwick demo services\nmanifest=%s ram=%s branch=%s\n' "$OPT_m" "$OPT_r" "$DEMO_BRANCH" > "$image"
if [ "$mode" = nomarker ]; then
  echo "Build finished."
  exit 0
fi
echo "Final image generated at: $image"
echo "[SUCCESS] BSP image build completed."
exit 0
