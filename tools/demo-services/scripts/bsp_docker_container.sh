#!/bin/bash
# Simulated build container script. Modes: "delete" removes the (simulated)
# container, "enter" opens a simulated shell that runs nothing, "delete+enter"
# does both, "" does nothing. No container engine is called, unless
# TARNWICK_DEMO_DOCKER_IMAGE names a local image: then "" creates the container
# from it (network "none", never started) when it is missing and lists it, and
# "delete" lists it and removes it for real, through sudo with PASSWORD on
# standard input.
# TARNWICK_DEMO_FAIL=bsp_docker_container makes the removal fail (exit 1).
# Prints: delete: "[SUCCESS] Container ... removed"; enter: a simulated prompt
# that runs nothing until "exit"; empty mode: a "[WARNING]", exit 0; needs
# "PASSWORD".
# @@PRELUDE@@
DEMO_USAGE="-t <enter|delete|delete+enter> -w <image folder> [-d <source-downloads folder>]"
demo_parse "t:w:d:" "$@"
demo_record
[ -n "${SEEN_t:-}" ] || demo_usage "-t <mode> is required"
[ -n "${SEEN_w:-}" ] || demo_usage "-w <image folder> is required"
demo_banner
name="$(demo_container_name "$OPT_w")"
demo_need_password
if [ -n "${SEEN_d:-}" ]; then
  echo "[INFO] Source downloads $OPT_d are mounted at /workspace/downloads"
fi
list_container() {
  local found
  found="$(demo_docker ps -a --filter "name=^${name}\$" --format '{{.Names}} {{.Image}} {{.Status}}')" || exit 1
  if [ -n "$found" ]; then echo "[INFO] Container: $found"; else echo "[INFO] No container $name"; fi
}
real_create() {
  if ! demo_docker container inspect "$name" > /dev/null 2>&1; then
    demo_docker create --network none --name "$name" "$TARNWICK_DEMO_DOCKER_IMAGE" /bin/sleep 3600 > /dev/null || exit 1
    echo "[INFO] Container $name created from $TARNWICK_DEMO_DOCKER_IMAGE"
  fi
  list_container
}
delete_container() {
  if [ -n "${TARNWICK_DEMO_DOCKER_IMAGE:-}" ]; then
    list_container
    if [ -n "$(demo_fail_mode)" ]; then
      echo "[ERROR] Error response from daemon: container $name is in use (simulated)"
      exit 1
    fi
    demo_docker rm -f "$name" > /dev/null || exit 1
    echo "[SUCCESS] Container $name removed"
    list_container
    return
  fi
  echo "[INFO] Stopping container $name..."
  demo_nap 1
  if [ -n "$(demo_fail_mode)" ]; then
    echo "[ERROR] Error response from daemon: container $name is in use (simulated)"
    exit 1
  fi
  echo "[INFO] Removing container $name..."
  demo_nap 1
  echo "[SUCCESS] Container $name removed (simulated)"
}
enter_container() {
  echo "[INFO] Entering container $name (simulated shell: commands are not run)"
  echo "Type 'exit' to leave."
  local line
  while IFS= read -r -p "builder@$name:/workspace\$ " line; do
    case "$line" in
      exit | logout) break ;;
      "") ;;
      *) echo "(simulated) '$line' is not run by the demo services" ;;
    esac
  done
  echo "[INFO] Left container $name"
}
case "$OPT_t" in
  delete) delete_container ;;
  enter) enter_container ;;
  delete+enter) delete_container; enter_container ;;
  "") if [ -n "${TARNWICK_DEMO_DOCKER_IMAGE:-}" ]; then real_create
      else echo "[WARNING] No container action chosen; nothing to do"; fi ;;
  *) demo_usage "unknown mode '$OPT_t'" ;;
esac
exit 0
