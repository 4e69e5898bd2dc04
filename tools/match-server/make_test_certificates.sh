#!/usr/bin/env bash
# Makes the match server's test certificates in OUTPUT_FOLDER: a test authority, a
# server certificate it signed for localhost, 127.0.0.1 and ::1, a self-signed one
# for the same names, and one it signed for another name. Only test programs trust
# the authority; every key is made afresh by each build.
set -euo pipefail
out=${1:?usage: make_test_certificates.sh OUTPUT_FOLDER}
mkdir -p "$out"
cd "$out"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1" 2>/dev/null; }
leaf_ext() { printf 'basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$1"; }

key ca.key
openssl req -x509 -new -key ca.key -out ca.pem -days 3650 -subj "/CN=Tavorin test authority" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"

signed() {  # name, subject alternative names
  key "$1.key"
  openssl req -new -key "$1.key" -out "$1.csr" -subj "/CN=$1"
  leaf_ext "$2" > "$1.ext"
  openssl x509 -req -in "$1.csr" -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
    -days 3650 -extfile "$1.ext" -out "$1.pem" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
signed localhost "DNS:localhost,IP:127.0.0.1,IP:::1"
signed other_name "DNS:other.invalid"

key self_signed.key
openssl req -x509 -new -key self_signed.key -out self_signed.pem -days 3650 -subj "/CN=localhost" \
  -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1"
