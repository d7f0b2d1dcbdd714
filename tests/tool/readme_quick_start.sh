#!/bin/sh
# Runs the README's "From nothing to a registered machine" lines verbatim, as
# root, in mount and network namespaces of their own: /etc and /var/lib are
# overlays whose changes vanish with the test, and the port the lines name
# belongs to the namespace.
# Arguments: README path, kel-lic's folder, kel-lic-server's folder, a scratch folder.
set -eu
readme=$1 tool_dir=$2 server_dir=$3 scratch=$4
rm -rf "$scratch"
mkdir -p "$scratch/etc-up" "$scratch/etc-work" "$scratch/lib-up" "$scratch/lib-work"
awk '/^## From nothing to a registered machine/ { in_section = 1 }
     in_section && /^```sh/ { in_block = 1; next }
     in_block && /^```/ { exit }
     in_block' "$readme" > "$scratch/lines.sh"
[ -s "$scratch/lines.sh" ] || { echo "the README has no such section" >&2; exit 1; }

timeout 120 unshare -m -n --fork sh -eu -c '
  mount --make-rprivate /
  mount -t overlay overlay -o lowerdir=/etc,upperdir="$1/etc-up",workdir="$1/etc-work" /etc
  mount -t overlay overlay -o lowerdir=/var/lib,upperdir="$1/lib-up",workdir="$1/lib-work" /var/lib
  ip link set lo up
  PATH="$2:$3:$PATH"
  unset ILK_HTTP_SERVER_URL KEL_LIC_STORE KEL_LIC_CONFIG KEL_LIC_SERVER_KEY PROXY
  trap "kill \$(jobs -p) 2>/dev/null || true" EXIT
  . "$1/lines.sh"
' quick-start "$scratch" "$tool_dir" "$server_dir" > "$scratch/out.txt" 2>&1 || {
  cat "$scratch/out.txt"
  echo "the README's lines failed" >&2
  exit 1
}
cat "$scratch/out.txt"
grep -q 'Registered (Production)' "$scratch/out.txt" || { echo "no registered application listed" >&2; exit 1; }
grep -q '1 valid' "$scratch/out.txt" || { echo "verify did not find the registration valid" >&2; exit 1; }
