#!/usr/bin/env bash
# Writes engine/data/root_certificates.pem: the public root certificates that secure
# match connections trust, taken from Debian's ca-certificates package (the Mozilla
# root program's server-authentication roots, as Debian ships them).
#
# Run once by hand when the set is to be renewed; the engine embeds the file as it is
# kept in the repository and never reads the system's store.
set -euo pipefail

source_dir=/usr/share/ca-certificates/mozilla
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/engine/data/root_certificates.pem"

version=$(dpkg-query -W -f='${Version}' ca-certificates)
dpkg --verify ca-certificates  # the package's files as Debian shipped them

mapfile -t files < <(find "$source_dir" -name '*.crt' | LC_ALL=C sort)
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
{
  echo "# Public root certificates trusted by secure match connections."
  echo "# Source: Debian package ca-certificates $version, folder $source_dir"
  echo "#   (the Mozilla root program's certificates trusted for server authentication)."
  echo "# Generated: $(date -u +%Y-%m-%d) by tools/root-store/make_root_store.sh"
  echo "# Licence: Mozilla Public License 2.0 (certificate data by the Mozilla Contributors)."
  echo "# Certificates: ${#files[@]}"
  for file in "${files[@]}"; do
    echo
    echo "# $(basename "$file" .crt)"
    openssl x509 -in "$file" -outform PEM
  done
} > "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "wrote ${#files[@]} certificates to ${out#$top/}"
