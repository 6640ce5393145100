#!/usr/bin/env bash
# Signs a Windows program file in place with osslsigncode (Authenticode, SHA-256), time-stamped where a
# time-stamp authority is named.
#   sign.sh FILE
# With the operator's certificate: QUORVANE_SIGN_ARGS holds the osslsigncode options that name the certificate
# and its key, split at white space (for example "-pkcs12 /secure/code-signing.p12 -readpass /secure/pass.txt",
# or "-pkcs11module /usr/lib/x86_64-linux-gnu/opensc-pkcs11.so -certs cert.pem -key pkcs11:..." for a key on
# a token), and QUORVANE_SIGN_TIMESTAMP_URL the time-stamp authority (RFC 3161) to ask.
# Otherwise with the test PKI of the signature tests: QUORVANE_TEST_SIGNER names the test_signer program and
# QUORVANE_TEST_PKI its folder (made there on first use).
set -euo pipefail
file=$1
if [ -n "${QUORVANE_SIGN_ARGS:-}" ]; then
  # Split at white space only: a PKCS#11 address may hold characters that a shell would expand.
  read -r -a options <<< "$QUORVANE_SIGN_ARGS"
  if [ -n "${QUORVANE_SIGN_TIMESTAMP_URL:-}" ]; then options+=(-ts "$QUORVANE_SIGN_TIMESTAMP_URL"); fi
  rm -f "$file.signing"
  osslsigncode sign "${options[@]}" -h sha256 -n Quorvane -in "$file" -out "$file.signing" > /dev/null
  mv "$file.signing" "$file"
elif [ -n "${QUORVANE_TEST_SIGNER:-}" ] && [ -n "${QUORVANE_TEST_PKI:-}" ]; then
  "$QUORVANE_TEST_SIGNER" "$QUORVANE_TEST_PKI" "$file" "$file"
else
  echo "sign.sh: neither QUORVANE_SIGN_ARGS nor QUORVANE_TEST_SIGNER and QUORVANE_TEST_PKI are set" >&2
  exit 2
fi
