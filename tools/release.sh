#!/usr/bin/env bash
# Builds the release Kolvera.exe from this checkout and writes it to OUTDIR
# with its checksum:
#
#   tools/release.sh OUTDIR
#
# OUTDIR/Kolvera.exe   the program, built with the windows preset's settings
#                      (tests off) in a fresh build folder
# OUTDIR/SHA256SUMS    its SHA-256, in the format `sha256sum -c` reads
# OUTDIR/BUILDINFO     the commit and the toolchain the bytes depend on
#
# The same commit built with the same toolchain gives the same bytes, in any
# folder and at any time: the build writes no time and no path into the exe.
#
# Signing (Authenticode, SHA-256) with osslsigncode when the certificate is
# given from outside:
#   KOLVERA_SIGN_PKCS12      the PKCS#12 file holding the certificate and key
#   KOLVERA_SIGN_PASSWORD    its password (handed to osslsigncode through a
#                            pipe, never on a command line)
#   KOLVERA_TIMESTAMP_URL    an RFC 3161 time-stamp server (optional)
#   KOLVERA_SIGN_CAFILE      root certificates the signature must chain to,
#                            when not in the system's list (optional)
#   KOLVERA_TIMESTAMP_CAFILE the same for the time-stamp server (optional)
# Then OUTDIR/Kolvera.exe is the signed file, OUTDIR/unsigned/Kolvera.exe the
# build as it came from the linker, and SHA256SUMS lists both.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: tools/release.sh OUTDIR" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
out=$(cd "$1" && pwd)

say() { printf 'release: %s\n' "$*" >&2; }
fail() { say "$*"; exit 1; }

# Nothing from the caller's environment reaches the compiler or the linker.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS CMAKE_TOOLCHAIN_FILE \
  CMAKE_BUILD_TYPE CMAKE_GENERATOR
export LC_ALL=C TZ=UTC

commit=unknown
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  commit=$(git -C "$source_dir" rev-parse HEAD)
  # A tool that wants a date takes the commit's, never the clock's.
  SOURCE_DATE_EPOCH=$(git -C "$source_dir" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
  if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
    say "WARNING: the checkout has uncommitted changes; this Kolvera.exe is" \
      "not the build of commit $commit"
    commit="$commit (with uncommitted changes)"
  fi
fi

build=$(mktemp -d "${TMPDIR:-/tmp}/kolvera-release.XXXXXX")
trap 'rm -rf "$build"' EXIT

say "building Kolvera.exe of $commit in $build"
(cd "$source_dir" && cmake --preset windows -B "$build" \
  -DKOLVERA_BUILD_TESTS=OFF >/dev/null)
cmake --build "$build" --target Kolvera \
  -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" >/dev/null

rm -rf "$out/Kolvera.exe" "$out/SHA256SUMS" "$out/BUILDINFO" "$out/unsigned"
cp "$build/Kolvera.exe" "$out/Kolvera.exe"

# The tool versions the bytes depend on, for whoever rebuilds them.
package_version() {
  dpkg-query -W -f '${Package} ${Version}\n' "$1" 2>/dev/null ||
    echo "$1 (not a Debian package here)"
}
{
  echo "commit $commit"
  for package in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev cmake ninja-build; do
    package_version "$package"
  done
} >"$out/BUILDINFO"

if [ -z "${KOLVERA_SIGN_PKCS12:-}" ]; then
  (cd "$out" && sha256sum Kolvera.exe >SHA256SUMS)
  [ -z "${KOLVERA_TIMESTAMP_URL:-}" ] ||
    say "KOLVERA_TIMESTAMP_URL is ignored without a certificate"
  say "Kolvera.exe is UNSIGNED: set KOLVERA_SIGN_PKCS12 and" \
    "KOLVERA_SIGN_PASSWORD to sign it"
  cat "$out/SHA256SUMS"
  exit 0
fi

command -v osslsigncode >/dev/null ||
  fail "osslsigncode is needed to sign (Debian package osslsigncode)"
[ -r "$KOLVERA_SIGN_PKCS12" ] ||
  fail "cannot read the PKCS#12 file $KOLVERA_SIGN_PKCS12"

mkdir "$out/unsigned"
mv "$out/Kolvera.exe" "$out/unsigned/Kolvera.exe"
sign=(sign -pkcs12 "$KOLVERA_SIGN_PKCS12" -h sha256 -n Kolvera)
if [ -n "${KOLVERA_TIMESTAMP_URL:-}" ]; then
  sign+=(-ts "$KOLVERA_TIMESTAMP_URL")
fi
sign+=(-in "$out/unsigned/Kolvera.exe" -out "$out/Kolvera.exe")
say "signing with the certificate in $KOLVERA_SIGN_PKCS12"
status=0
if [ -n "${KOLVERA_SIGN_PASSWORD:-}" ]; then
  # The password goes through a pipe, so no process listing shows it.
  osslsigncode "${sign[@]}" -readpass <(printf '%s' "$KOLVERA_SIGN_PASSWORD") \
    >"$build/sign.log" 2>&1 </dev/null || status=$?
else
  # osslsigncode refuses an empty password file; a PKCS#12 file without a
  # password opens without one.
  osslsigncode "${sign[@]}" >"$build/sign.log" 2>&1 </dev/null || status=$?
fi
if [ "$status" -ne 0 ]; then
  cat "$build/sign.log" >&2
  rm -f "$out/Kolvera.exe"
  fail "signing failed"
fi

verify=(verify -in "$out/Kolvera.exe")
[ -z "${KOLVERA_SIGN_CAFILE:-}" ] || verify+=(-CAfile "$KOLVERA_SIGN_CAFILE")
[ -z "${KOLVERA_TIMESTAMP_CAFILE:-}" ] ||
  verify+=(-TSA-CAfile "$KOLVERA_TIMESTAMP_CAFILE")
status=0
osslsigncode "${verify[@]}" >"$build/verify.log" 2>&1 || status=$?
# osslsigncode still succeeds when only the time stamp fails to verify.
if [ "$status" -ne 0 ] ||
  ! grep -q '^Signature verification: ok' "$build/verify.log" ||
  { [ -n "${KOLVERA_TIMESTAMP_URL:-}" ] &&
    ! grep -q '^Timestamp Server Signature verification: ok' "$build/verify.log"; }; then
  cat "$build/verify.log" >&2
  rm -f "$out/Kolvera.exe"
  fail "the signed Kolvera.exe does not verify"
fi

(cd "$out" && sha256sum Kolvera.exe unsigned/Kolvera.exe >SHA256SUMS)
if [ -n "${KOLVERA_TIMESTAMP_URL:-}" ]; then
  say "Kolvera.exe is signed and time-stamped; the signature verifies"
else
  say "Kolvera.exe is signed without a time stamp; the signature verifies"
fi
cat "$out/SHA256SUMS"
