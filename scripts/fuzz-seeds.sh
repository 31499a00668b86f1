#!/usr/bin/env bash
# Seeds made at build time for the fuzz targets that read certificates: a throw-away
# self-signed certificate (DER, PEM and Base64 text) and PKCS#12 stores of it (the
# modern cipher and the legacy one, with and without a password). Test-only keys made
# afresh on every build; nothing real is ever stored.
# Usage: scripts/fuzz-seeds.sh OUTPUT_FOLDER
set -euo pipefail
out=${1:?output folder}
dir="$out/certificate_parse"
[ -f "$out/identity_xml/authentication.xml" ] && exit 0
mkdir -p "$dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:1024 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" -days 30 \
  -subj "/C=SK/O=Fuzz seed/OU=88812345678900001/CN=Fuzz seed" 2>/dev/null
openssl x509 -in "$work/cert.pem" -outform DER -out "$dir/cert.der"
cp "$work/cert.pem" "$dir/cert.pem"
base64 -w0 "$dir/cert.der" >"$dir/cert.b64"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout pass:heslo -out "$dir/modern.p12"
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -passout pass: -out "$dir/empty.p12"
openssl pkcs12 -export -legacy -inkey "$work/key.pem" -in "$work/cert.pem" -passout pass:heslo \
  -out "$dir/legacy.p12" 2>/dev/null ||
  openssl pkcs12 -export -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -inkey "$work/key.pem" -in "$work/cert.pem" \
    -passout pass:heslo -out "$dir/legacy.p12"
# The authentication file around the modern store (password "heslo", as the identity
# target opens it); its first byte makes the target read it as that file.
ident="$out/identity_xml"
mkdir -p "$ident"
{
  printf '\001<?xml version="1.0" encoding="UTF-8"?><ns2:AuthData xmlns:ns2="http://financnasprava.sk/ekasa/auth">'
  printf '<ns2:Data>%s</ns2:Data>' "$(base64 -w0 "$dir/modern.p12")"
  printf '<ns2:CertificateAlias>88812345678900001</ns2:CertificateAlias><ns2:KeyStoreType>PKCS12</ns2:KeyStoreType></ns2:AuthData>'
} >"$ident/authentication.xml"
