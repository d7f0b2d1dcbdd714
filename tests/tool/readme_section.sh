#!/bin/sh
# Runs the first sh block of a README section verbatim, as root, in mount and
# network namespaces of their own: /etc and /var/lib are overlays whose
# changes vanish with the test, and the ports the lines name belong to the
# namespace. A driver, sourced in the namespace, runs the block ("$lines")
# as the section means it (in the foreground, or as a service it then
# queries) and checks what it shows.
# Arguments: README path, section heading, driver, kel-lic's folder,
# kel-lic-server's folder, a scratch folder.
set -eu
readme=$1 section=$2 driver=$3 tool_dir=$4 server_dir=$5 scratch=$6
rm -rf "$scratch"
mkdir -p "$scratch/etc-up" "$scratch/etc-work" "$scratch/lib-up" "$scratch/lib-work" "$scratch/cwd"
awk -v heading="## $section" '$0 == heading { in_section = 1; next }
     in_section && /^## / { exit }
     in_section && /^```sh/ { in_block = 1; next }
     in_block && /^```/ { exit }
     in_block' "$readme" > "$scratch/lines.sh"
[ -s "$scratch/lines.sh" ] || { echo "the README has no sh block under '## $section'" >&2; exit 1; }

timeout 120 unshare -m -n --fork sh -eu -c '
  mount --make-rprivate /
  mount -t overlay overlay -o lowerdir=/etc,upperdir="$1/etc-up",workdir="$1/etc-work" /etc
  mount -t overlay overlay -o lowerdir=/var/lib,upperdir="$1/lib-up",workdir="$1/lib-work" /var/lib
  ip link set lo up
  PATH="$2:$3:$PATH"
  unset ILK_HTTP_SERVER_URL KEL_LIC_STORE KEL_LIC_CONFIG KEL_LIC_SERVER_KEY PROXY
  trap "kill \$(jobs -p) 2>/dev/null || true" EXIT
  lines="$1/lines.sh"
  cd "$1/cwd"
  . "$4"
' readme-section "$scratch" "$tool_dir" "$server_dir" "$driver" > "$scratch/out.txt" 2>&1 || {
  cat "$scratch/out.txt"
  echo "the README's lines under '## $section' failed" >&2
  exit 1
}
cat "$scratch/out.txt"
