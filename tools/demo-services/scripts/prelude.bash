# ---- common part of the simulated provisioning scripts (Tarnwick demo services) ----
# These scripts print what the real ones print and honour the same arguments,
# but never touch disks or sudo, nor a container unless TARNWICK_DEMO_DOCKER_IMAGE
# names a local image. Knobs (environment):
#   TARNWICK_DEMO_PACE    factor on every pause (0 = none; default: the server's --pace)
#   TARNWICK_DEMO_FAIL    comma-separated "<script name without .sh>[:<mode>]" or "all[:<mode>]"
#   TARNWICK_DEMO_RECORD  file that receives one JSON line per run (arguments, no secrets)
#   TARNWICK_DEMO_IGNORE_SIGNALS  "INT" or "INT,TERM": signals the script ignores
DEMO_SCRIPT="@@SCRIPT@@"
DEMO_BRANCH="@@BRANCH@@"
DEMO_DEVELOP=@@DEVELOP@@
DEMO_PACE="${TARNWICK_DEMO_PACE:-@@PACE@@}"
DEMO_ARGS=("$@")
DEMO_MANIFEST=""
unset ${!OPT_@} ${!SEEN_@}

# The given seconds times the pace ("0" when there is no pause).
demo_scaled() {
  case "$DEMO_PACE" in 0|0.0|0.00|"") echo 0; return 0 ;; esac
  awk -v s="$1" -v p="$DEMO_PACE" 'BEGIN { printf "%.3f\n", s * p }'
}

# Sleeps the given seconds times the pace.
demo_nap() {
  local s
  s="$(demo_scaled "$1")"
  [ "$s" = 0 ] || sleep "$s"
}

# The container of an image folder, as the build and the container script name it.
demo_container_name() {
  echo "tarnwick-$(basename "$1" | tr '[:upper:]' '[:lower:]' | tr -c 'a-z0-9_.\n-' '-')"
}

# The container engine's client as root, the password only on sudo's standard input.
demo_docker() { printf '%s\n' "$PASSWORD" | sudo -S -p '' docker "$@"; }

# The failure mode asked of this script, or nothing. A manifest whose name
# contains "simfail" asks for the default mode "marker".
demo_fail_mode() {
  local me="${DEMO_SCRIPT%.sh}" item items
  IFS=',' read -ra items <<< "${TARNWICK_DEMO_FAIL:-}"
  for item in "${items[@]}"; do
    item="${item// /}"
    case "$item" in
      "$me" | all) echo marker; return ;;
      "$me":* | all:*) echo "${item#*:}"; return ;;
    esac
  done
  case "$DEMO_MANIFEST" in *simfail*) echo marker ;; esac
}

demo_json_str() {
  local s="$1"
  s="${s//\\/\\\\}"; s="${s//\"/\\\"}"; s="${s//$'\n'/\\n}"; s="${s//$'\r'/\\r}"; s="${s//$'\t'/\\t}"
  printf '"%s"' "$s"
}

# One JSON line per run into $TARNWICK_DEMO_RECORD: script, branch, arguments (a
# token after -k only as its length and MD5), whether PASSWORD was set, folder.
demo_record() {
  [ -n "${TARNWICK_DEMO_RECORD:-}" ] || return 0
  local out sep="" a prev="" token_md5="" pw
  out="{\"script\":$(demo_json_str "$DEMO_SCRIPT"),\"branch\":$(demo_json_str "$DEMO_BRANCH"),\"args\":["
  for a in "${DEMO_ARGS[@]}"; do
    if [ "$prev" = "-k" ]; then
      token_md5="$(printf '%s' "$a" | md5sum | cut -c1-32)"
      prev="$a"; a="<token:${#a} chars>"
    else
      prev="$a"
    fi
    out+="$sep$(demo_json_str "$a")"; sep=","
  done
  if [ -z "${PASSWORD+x}" ]; then pw=unset; elif [ -z "$PASSWORD" ]; then pw=empty; else pw=set; fi
  out+="],\"password\":\"$pw\",\"token_md5\":\"$token_md5\",\"cwd\":$(demo_json_str "$PWD"),\"pid\":$$}"
  printf '%s\n' "$out" >> "$TARNWICK_DEMO_RECORD"
}

demo_usage() {
  echo "[ERROR] $DEMO_SCRIPT: $1"
  echo "Usage: $DEMO_SCRIPT $DEMO_USAGE"
  exit 2
}

# Reads "-x value" pairs; $1 lists the accepted letters, each followed by ":".
demo_parse() {
  local optstring="$1" flag letter
  shift
  while [ $# -gt 0 ]; do
    flag="$1"
    case "$flag" in
      -?) letter="${flag#-}"
          [[ "$optstring" == *"$letter:"* ]] || demo_usage "unknown option $flag"
          [ $# -ge 2 ] || demo_usage "option $flag needs a value"
          printf -v "OPT_$letter" '%s' "$2"
          printf -v "SEEN_$letter" '%s' 1
          shift 2 ;;
      *) demo_usage "unexpected argument '$flag'" ;;
    esac
  done
}

demo_banner() {
  if [ "$DEMO_DEVELOP" = 1 ]; then
    echo "[INFO] $DEMO_SCRIPT (simulated) from the DEVELOP branch $DEMO_BRANCH"
  else
    echo "[INFO] $DEMO_SCRIPT (simulated) from branch $DEMO_BRANCH"
  fi
}

# Redraws "LABEL: N% TEXT" with carriage returns from FROM to TO, then ends the line.
demo_progress() {
  local label="$1" from="$2" to="$3" secs="$4" text="$5" i
  for ((i = from; i <= to; i++)); do
    printf '%s: %d%% %s\r' "$label" "$i" "$text"
    demo_nap "$secs"
  done
  printf '\n'
}

demo_need_password() {
  if [ -z "${PASSWORD:-}" ]; then
    echo "[ERROR] sudo: a password is required (PASSWORD is empty)"
    exit 1
  fi
}

demo_on_signal() {
  echo ""
  echo "[INFO] $DEMO_SCRIPT received SIG$1, stopping (simulated clean-up)"
  exit $((128 + $2))
}
trap 'demo_on_signal INT 2' INT
trap 'demo_on_signal TERM 15' TERM
case ",${TARNWICK_DEMO_IGNORE_SIGNALS:-}," in *,INT,*) trap '' INT ;; esac
case ",${TARNWICK_DEMO_IGNORE_SIGNALS:-}," in *,TERM,*) trap '' TERM ;; esac
# ---- end of the common part ----
