#!/bin/sh
# Starts Tarnwick from its installation: the program and its migrations lie in
# ../lib/tarnwick beside this script's folder (BSP_DIR); the user's data lives
# in the XDG data folder (BSP_USER_DATA), created here because the program
# never creates it. Options pass through unchanged. Installed twice: as
# `tarnwick` (the window) and as `tarnwick-cli` (the command line, which shares
# the window's data folder and so its store).
set -eu

self="$(readlink -f "$0")"
install_dir="$(cd "$(dirname "$self")/../lib/tarnwick" && pwd)"

# XDG: a relative XDG_DATA_HOME is invalid and ignored.
case "${XDG_DATA_HOME:-}" in
  /*) data_home="$XDG_DATA_HOME" ;;
  *)
    if [ -z "${HOME:-}" ]; then
      echo "$(basename "$0"): neither XDG_DATA_HOME nor HOME is set; cannot choose the user-data folder" >&2
      exit 1
    fi
    data_home="$HOME/.local/share"
    ;;
esac
user_data="$data_home/tarnwick"
mkdir -p "$user_data"

export BSP_DIR="$install_dir"
export BSP_USER_DATA="$user_data"
# The command line stays where it was started: its folder options are relative to it.
if [ "$(basename "$0")" = tarnwick-cli ]; then
  exec "$install_dir/tarnwick-cli" "$@"
fi
# The close log and a self-update's files are written to the working folder:
# keep them with the user's data rather than wherever the desktop started us.
cd "$user_data"
exec "$install_dir/tarnwick" "$@"
