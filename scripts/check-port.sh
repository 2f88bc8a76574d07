#!/usr/bin/env bash
# Refuses an account-site port that the web view would never load: WebKit blocks the Fetch
# Standard's "bad ports", and the app would then only say "Load failed".
#   check-port.sh PORT [ACCOUNT_URL]    exit 0 when both are usable, 1 with the reason otherwise
set -euo pipefail

BAD_PORTS=" 1 7 9 11 13 15 17 19 20 21 22 23 25 37 42 43 53 69 77 79 87 95 101 102 103 104 109
110 111 113 115 117 119 123 135 137 139 143 161 179 389 427 465 512 513 514 515 526 530 531 532
540 548 554 556 563 587 601 636 989 990 993 995 1719 1720 1723 2049 3659 4045 4190 5060 5061
6000 6566 6665 6666 6667 6668 6669 6679 6697 10080 "
BAD_PORTS="${BAD_PORTS//$'\n'/ }"

refuse_port() {
  local port="$1" where="$2"
  if ! [[ "$port" =~ ^[0-9]{1,5}$ ]] || [ "$((10#$port))" -lt 1 ] || [ "$((10#$port))" -gt 65535 ]; then
    echo "make run: $where must be a port number from 1 to 65535, not '$port'" >&2
    exit 1
  fi
  if [[ "$BAD_PORTS" == *" $((10#$port)) "* ]]; then
    echo "make run: $where $port is one of the ports that browsers refuse to load (the Fetch" \
      "Standard's \"bad ports\"); the app would only show \"Load failed\". Choose another port," \
      "for example: make run ACCOUNT_PORT=4100" >&2
    exit 1
  fi
}

refuse_port "${1:-}" "ACCOUNT_PORT"
url="${2:-}"
# Only an explicit port of an http(s) URL can be a bad one; 80 and 443 are fine.
if [[ "$url" =~ ^[Hh][Tt][Tt][Pp][Ss]?://(\[[^]]*\]|[^/:?#]*):([^/?#]*) ]]; then
  refuse_port "${BASH_REMATCH[2]}" "the port of QUILLON_ACCOUNT_URL"
fi
