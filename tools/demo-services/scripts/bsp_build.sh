#!/bin/bash
# Simulated BSP build script: prints the stages, progress and markers of a
# build, writes a small placeholder image into the image folder, builds nothing.
# When TARNWICK_DEMO_DOCKER_IMAGE names a local image, the steps run inside a
# real container of it (network "none", removed when it ends), through sudo
# with PASSWORD on standard input.
# Failure modes (TARNWICK_DEMO_FAIL=bsp_build[:mode]): marker (an [ERROR] line
# and exit 1), exit (exit 2 without a marker), nomarker (exit 0 without a
# marker), hang (stops at 50% until a signal ends it).
# Prints: "BSP Build Progress: N%" redraws, stages, "Final image generated at:
# <folder>/output/<manifest>_<ram>.img" (a small placeholder file it writes),
# "[SUCCESS] BSP image build completed."; in a real container (above), first
# "[INFO] Building in container <name> from <image>"; needs "PASSWORD"
# non-empty, checks the "-c" file exists and counts its enabled modules; never
# prints the token.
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

# The build's steps, the same on the host and in a container: POSIX sh only,
# for a busybox image. Arguments: mode, the three paces, manifest, RAM size,
# branch, the image file to write, and "host" or "container".
DEMO_STEPS='
mode=$1 n30=$2 n25=$3 n20=$4 manifest=$5 ram=$6 branch=$7 image=$8 where=$9
nap() { [ "$1" = 0 ] || sleep "$1"; }
stage() {
  echo "[INFO] Stage: $1"
  p=$2
  while [ "$p" -le "$3" ]; do printf "BSP Build Progress: %d%% %s\r" "$p" "$1"; nap "$4"; p=$((p + 1)); done
  printf "\n"
}
stage "Preparing the build container" 0 4 "$n30"
stage "Syncing repositories from $manifest" 5 14 "$n30"
if [ "$where" = container ]; then
  echo "NOTE: Fetching sources in container $(cat /etc/hostname 2> /dev/null)" >&2
else
  echo "NOTE: Fetching sources (simulated)" >&2
fi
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
  "$manifest" "$ram" "$branch" > "$image"
'

# Process 1 of the build container only watches: it runs the steps (its $0) as
# its child, and ends them and itself on SIGINT/SIGTERM (passed on by the
# client) and when its standard input closes, which is how the container
# learns that its client is gone; without that a killed client would leave the
# build running unattended.
DEMO_CONTAINER_WATCH='
exec 3<&0
sh -c "$0" "$0" "$@" < /dev/null &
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

out_dir="$PWD/output"
image="${OPT_m%.xml}_${OPT_r}.img"
mkdir -p "$out_dir" || exit 1
steps_args=("$mode" "$(demo_scaled 0.3)" "$(demo_scaled 0.25)" "$(demo_scaled 0.2)" "$OPT_m" "$OPT_r" "$DEMO_BRANCH")

# The steps in a real container of $TARNWICK_DEMO_DOCKER_IMAGE, the image
# folder bind-mounted, as the caller's user so the image is the caller's.
build_in_container() {
  local name hold holder="" rc=0 sig
  name="$(demo_container_name "$PWD")"
  echo "[INFO] Building in container $name from $TARNWICK_DEMO_DOCKER_IMAGE"
  if demo_docker container inspect "$name" > /dev/null 2>&1; then
    echo "[INFO] Removing the earlier container $name"
    demo_docker rm -f "$name" > /dev/null || exit 1
  fi
  # The client's standard input stays open while this script lives: the
  # container's watcher takes its end for the end of the build's owner. A pipe
  # of our own rather than sudo's input, so the password never reaches the
  # container when sudo does not ask for it. Once both ends are open the named
  # pipe is removed, so a script killed outright leaves nothing behind.
  hold="$(mktemp -d)" || exit 1
  mkfifo -m 600 "$hold/stdin" || exit 1
  { rm -rf "$hold"; exec sleep 2147483647; } > "$hold/stdin" &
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
    sh -c "$DEMO_CONTAINER_WATCH" "$DEMO_STEPS" "${steps_args[@]}" "/workspace/output/$image" container || rc=$?
  kill "$holder" 2> /dev/null
  holder=""
  rm -rf "$hold"
  trap - INT TERM
  return "$rc"
}

if [ -n "${TARNWICK_DEMO_DOCKER_IMAGE:-}" ]; then
  build_in_container || exit $?
else
  /bin/sh -c "$DEMO_STEPS" "$DEMO_SCRIPT" "${steps_args[@]}" "$out_dir/$image" host || exit $?
fi
if [ "$mode" = nomarker ]; then
  echo "Build finished."
  exit 0
fi
echo "Final image generated at: $out_dir/$image"
echo "[SUCCESS] BSP image build completed."
exit 0
