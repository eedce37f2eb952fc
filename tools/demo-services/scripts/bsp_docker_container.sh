#!/bin/bash
# Simulated build container script. Modes: "delete" removes the (simulated)
# container, "enter" opens a simulated shell that runs nothing, "delete+enter"
# does both, "" does nothing. No container engine is called.
# TARNWICK_DEMO_FAIL=bsp_docker_container makes the removal fail (exit 1).
# @@PRELUDE@@
DEMO_USAGE="-t <enter|delete|delete+enter> -w <image folder> [-d <source-downloads folder>]"
demo_parse "t:w:d:" "$@"
demo_record
[ -n "${SEEN_t:-}" ] || demo_usage "-t <mode> is required"
[ -n "${SEEN_w:-}" ] || demo_usage "-w <image folder> is required"
demo_banner
name="tarnwick-$(basename "$OPT_w" | tr '[:upper:]' '[:lower:]' | tr -c 'a-z0-9_.\n-' '-')"
demo_need_password
if [ -n "${SEEN_d:-}" ]; then
  echo "[INFO] Source downloads $OPT_d are mounted at /workspace/downloads"
fi
delete_container() {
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
  "") echo "[WARNING] No container action chosen; nothing to do" ;;
  *) demo_usage "unknown mode '$OPT_t'" ;;
esac
exit 0
