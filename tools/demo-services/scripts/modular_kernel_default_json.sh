#!/bin/bash
# Simulated kernel-module defaults script: writes kernel-default.json into a
# folder below the working directory and names that folder on its output (the
# line ends in a carriage return and a line feed, as the real tool's does).
# TARNWICK_DEMO_FAIL=modular_kernel_default_json prints an error and no path.
# Writes "kernel_defaults/<manifest>/kernel-default.json" below the working
# folder (groups out of alphabetical order, "<", ">", "&" in texts) and prints
# "[PATH] The kernel-default.json file at: <folder>" ending in CR LF.
# @@PRELUDE@@
DEMO_USAGE="-m <manifest>"
demo_parse "m:" "$@"
DEMO_MANIFEST="${OPT_m:-}"
demo_record
[ -n "${SEEN_m:-}" ] || demo_usage "-m <manifest> is required"
demo_banner
if [ -n "$(demo_fail_mode)" ]; then
  echo "[ERROR] No kernel-module defaults for manifest $OPT_m"
  exit 1
fi
dir="$PWD/kernel_defaults/${OPT_m%.xml}"
mkdir -p "$dir"
experimental=""
if [ "$DEMO_DEVELOP" = 1 ]; then
  experimental=',
  "Experimental (develop)": {
    "CONFIG_RUST": {"enabled": "0", "dependencies": [], "description": "Rust support <preview> & samples"}
  }'
fi
cat > "$dir/kernel-default.json" <<JSON
{
  "Networking": {
    "CONFIG_WIREGUARD": {"enabled": "0", "dependencies": ["CONFIG_NET_UDP_TUNNEL", "CONFIG_CRYPTO_LIB_CHACHA20POLY1305"], "description": "WireGuard secure tunnel"},
    "CONFIG_NET_UDP_TUNNEL": {"enabled": "1", "dependencies": [], "description": "UDP tunnel helpers"},
    "CONFIG_CAN": {"enabled": "1", "dependencies": [], "description": "CAN bus <SocketCAN> & drivers"}
  },
  "USB": {
    "CONFIG_USB_SERIAL": {"enabled": "1", "dependencies": [], "description": "USB serial converters"},
    "CONFIG_USB_ACM": {"enabled": "1", "dependencies": ["CONFIG_USB_SERIAL"], "description": "Modems and CDC ACM devices"},
    "CONFIG_USB_NET_RNDIS_HOST": {"enabled": "0", "dependencies": [], "description": "RNDIS network adapters"}
  },
  "Multimedia": {
    "CONFIG_VIDEO_V4L2": {"enabled": "1", "dependencies": [], "description": "Video4Linux <V4L2> & media controller"},
    "CONFIG_SND_USB_AUDIO": {"enabled": "0", "dependencies": ["CONFIG_USB_SERIAL"], "description": "USB audio devices"}
  },
  "File systems": {
    "CONFIG_BTRFS_FS": {"enabled": "0", "dependencies": [], "description": "Btrfs"},
    "CONFIG_EXFAT_FS": {"enabled": "1", "dependencies": [], "description": "exFAT"}
  }$experimental
}
JSON
echo "[INFO] Kernel defaults generated for $OPT_m"
printf '[PATH] The kernel-default.json file at: %s\r\n' "$dir"
exit 0
