#!/usr/bin/env bash
# Builds the release Kolvera.exe from this checkout and its Windows
# Installer package, and writes them to OUTDIR with their checksums:
#
#   tools/release.sh OUTDIR
#
# OUTDIR/Kolvera.exe   the program, built with the windows preset's settings
#                      (tests off) in a fresh build folder
# OUTDIR/Kolvera-<version>.msi
#                      the per-user package installing that very exe; the
#                      version is the VERSION file's
# OUTDIR/SHA256SUMS    their SHA-256, in the format `sha256sum -c` reads
# OUTDIR/BUILDINFO     the commit and the toolchain the bytes depend on
#
# The same commit built with the same toolchain gives the same bytes, in any
# folder and at any time: the build writes no time and no path into the exe,
# and the package takes its times from the commit (installer/build_msi.py).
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
# build as it came from the linker; the package holds the signed exe and is
# signed too, OUTDIR/unsigned/Kolvera-<version>.msi is the package of the
# unsigned exe, and SHA256SUMS lists all four. Signatures carry the commit's
# time as their signing time, so only a time stamp differs between two
# signings with the same certificate.
#
# Everything signing needs is checked before the build: osslsigncode, the
# certificate files, and a trial signing (with the time stamp, when asked
# for) of a small program that must verify. The outputs are made in a
# temporary folder and put into OUTDIR only when all of them are there, by
# renames on OUTDIR's own file system, so a failed run leaves OUTDIR as it
# was; a failed build shows its output.
set -euo pipefail

if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: tools/release.sh OUTDIR" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
case $1 in
/*) out=$1 ;;
*) out=$PWD/$1 ;;
esac

say() { printf 'release: %s\n' "$*" >&2; }
fail() { say "$*"; exit 1; }

# Nothing from the caller's environment reaches the compiler or the linker.
unset CFLAGS CXXFLAGS CPPFLAGS LDFLAGS RCFLAGS CMAKE_TOOLCHAIN_FILE \
  CMAKE_BUILD_TYPE CMAKE_GENERATOR
export LC_ALL=C TZ=UTC

work=$(mktemp -d "${TMPDIR:-/tmp}/kolvera-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
build=$work/build
staged=$work/out
mkdir "$staged"

# Signs $1 into $2 with the given certificate; on failure shows
# osslsigncode's output and returns non-zero.
sign_file() {
  local sign=(sign -pkcs12 "$KOLVERA_SIGN_PKCS12" -h sha256 -n Kolvera)
  [ -z "${SOURCE_DATE_EPOCH:-}" ] || sign+=(-time "$SOURCE_DATE_EPOCH")
  [ -z "${KOLVERA_TIMESTAMP_URL:-}" ] || sign+=(-ts "$KOLVERA_TIMESTAMP_URL")
  sign+=(-in "$1" -out "$2")
  local status=0
  if [ -n "${KOLVERA_SIGN_PASSWORD:-}" ]; then
    # The password goes through a pipe, so no process listing shows it.
    osslsigncode "${sign[@]}" -readpass <(printf '%s' "$KOLVERA_SIGN_PASSWORD") \
      >"$work/sign.log" 2>&1 </dev/null || status=$?
  else
    # osslsigncode refuses an empty password file; a PKCS#12 file without a
    # password opens without one.
    osslsigncode "${sign[@]}" >"$work/sign.log" 2>&1 </dev/null || status=$?
  fi
  [ "$status" -eq 0 ] || cat "$work/sign.log" >&2
  return "$status"
}

# Checks the signature of $1 against the given roots; on failure shows
# osslsigncode's output and returns non-zero.
verify_file() {
  local verify=(verify -in "$1")
  [ -z "${KOLVERA_SIGN_CAFILE:-}" ] || verify+=(-CAfile "$KOLVERA_SIGN_CAFILE")
  [ -z "${KOLVERA_TIMESTAMP_CAFILE:-}" ] ||
    verify+=(-TSA-CAfile "$KOLVERA_TIMESTAMP_CAFILE")
  local status=0
  osslsigncode "${verify[@]}" >"$work/verify.log" 2>&1 || status=$?
  # osslsigncode still succeeds when only the time stamp fails to verify.
  if [ "$status" -ne 0 ] ||
    ! grep -q '^Signature verification: ok' "$work/verify.log" ||
    { [ -n "${KOLVERA_TIMESTAMP_URL:-}" ] &&
      ! grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log"; }; then
    cat "$work/verify.log" >&2
    return 1
  fi
}

# The package: its version and wixl are checked before anything is built.
version=$(head -n 1 "$source_dir/VERSION")
msi=Kolvera-$version.msi
command -v python3 >/dev/null ||
  fail "python3 is needed to build the package (Debian package python3)"
python3 -B "$source_dir/installer/build_msi.py" --check --version "$version" ||
  fail "cannot build the package; nothing was built"

if [ -n "${KOLVERA_SIGN_PKCS12:-}" ]; then
  command -v osslsigncode >/dev/null ||
    fail "osslsigncode is needed to sign (Debian package osslsigncode)"
  [ -f "$KOLVERA_SIGN_PKCS12" ] && [ -r "$KOLVERA_SIGN_PKCS12" ] ||
    fail "cannot read the PKCS#12 file $KOLVERA_SIGN_PKCS12"
  for variable in KOLVERA_SIGN_CAFILE KOLVERA_TIMESTAMP_CAFILE; do
    file=${!variable:-}
    [ -z "$file" ] || { [ -f "$file" ] && [ -r "$file" ]; } ||
      fail "cannot read $variable's file $file"
  done
  # A trial signing of a small program of the same toolchain shows a wrong
  # password, a certificate without its key, an unreachable time-stamp
  # server or roots the signature does not chain to before the build.
  compiler=$(command -v x86_64-w64-mingw32-gcc-posix ||
    command -v x86_64-w64-mingw32-gcc) ||
    fail "x86_64-w64-mingw32-gcc is needed (Debian package g++-mingw-w64-x86-64-posix)"
  printf 'int main(void) { return 0; }\n' |
    "$compiler" -x c - -s -o "$work/probe.exe" >"$work/probe.log" 2>&1 || {
    cat "$work/probe.log" >&2
    fail "cannot build the small program for the trial signing"
  }
  say "trial signing with the certificate in $KOLVERA_SIGN_PKCS12"
  sign_file "$work/probe.exe" "$work/probe-signed.exe" ||
    fail "signing fails; nothing was built"
  verify_file "$work/probe-signed.exe" ||
    fail "a signed program does not verify; nothing was built"
elif [ -n "${KOLVERA_TIMESTAMP_URL:-}" ]; then
  say "KOLVERA_TIMESTAMP_URL is ignored without a certificate"
fi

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

say "building Kolvera.exe of $commit in $build"
if ! { (cd "$source_dir" && cmake --preset windows -B "$build" \
  -DKOLVERA_BUILD_TESTS=OFF) &&
  cmake --build "$build" --target Kolvera \
    -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  fail "the build failed; OUTDIR is unchanged"
fi

# The tool versions the bytes depend on, for whoever rebuilds them.
package_version() {
  dpkg-query -W -f '${Package} ${Version}\n' "$1" 2>/dev/null ||
    echo "$1 (not a Debian package here)"
}
{
  echo "commit $commit"
  for package in g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev cmake ninja-build \
    wixl libmsi0 libgcab-1.0-0; do
    package_version "$package"
  done
} >"$staged/BUILDINFO"

# Builds the package of the exe $1 into $2; on failure returns non-zero
# after the builder's message.
build_package() {
  say "building $msi from $1"
  python3 -B "$source_dir/installer/build_msi.py" --exe "$1" \
    --version "$version" --epoch "${SOURCE_DATE_EPOCH:-0}" --out "$2"
}

if [ -z "${KOLVERA_SIGN_PKCS12:-}" ]; then
  cp "$build/Kolvera.exe" "$staged/Kolvera.exe"
  build_package "$staged/Kolvera.exe" "$staged/$msi" ||
    fail "the package build failed; OUTDIR is unchanged"
  (cd "$staged" && sha256sum Kolvera.exe "$msi" >SHA256SUMS)
  outputs=(Kolvera.exe "$msi" SHA256SUMS BUILDINFO)
  done_message="Kolvera.exe and $msi are UNSIGNED: set KOLVERA_SIGN_PKCS12 and KOLVERA_SIGN_PASSWORD to sign them"
else
  mkdir "$staged/unsigned"
  cp "$build/Kolvera.exe" "$staged/unsigned/Kolvera.exe"
  say "signing with the certificate in $KOLVERA_SIGN_PKCS12"
  sign_file "$staged/unsigned/Kolvera.exe" "$staged/Kolvera.exe" ||
    fail "signing failed; OUTDIR is unchanged"
  verify_file "$staged/Kolvera.exe" ||
    fail "the signed Kolvera.exe does not verify; OUTDIR is unchanged"
  # The package a user installs holds the signed exe; the package of the
  # unsigned one is what a rebuild of the commit gives.
  build_package "$staged/unsigned/Kolvera.exe" "$staged/unsigned/$msi" &&
    build_package "$staged/Kolvera.exe" "$work/$msi" ||
    fail "the package build failed; OUTDIR is unchanged"
  sign_file "$work/$msi" "$staged/$msi" ||
    fail "signing $msi failed; OUTDIR is unchanged"
  verify_file "$staged/$msi" ||
    fail "the signed $msi does not verify; OUTDIR is unchanged"
  (cd "$staged" && sha256sum Kolvera.exe "$msi" unsigned/Kolvera.exe \
    "unsigned/$msi" >SHA256SUMS)
  outputs=(Kolvera.exe "$msi" SHA256SUMS BUILDINFO unsigned)
  if [ -n "${KOLVERA_TIMESTAMP_URL:-}" ]; then
    done_message="Kolvera.exe and $msi are signed and time-stamped; the signatures verify"
  else
    done_message="Kolvera.exe and $msi are signed without a time stamp; the signatures verify"
  fi
fi

# Every output is there. They go into OUTDIR by renames alone: the
# temporary folder is often on another file system, where a move is a copy
# that can fail part-way (a full disk). So they are first copied into a
# folder inside OUTDIR, on its file system, where a failure leaves OUTDIR's
# files untouched; then the earlier release's files are renamed out of the
# way (the checksums first) and the new ones in (the checksums last, so
# that they never list a file not yet in place). A rename that fails puts
# back what was there.
[ -d "$out" ] || made_out=1
mkdir -p "$out"
swap=$(mktemp -d "$out/.kolvera-release.XXXXXX")
keep_swap=
trap 'rm -rf "$work"; [ -n "$keep_swap" ] || rm -rf "$swap";
  [ -z "${made_out:-}" ] || rmdir "$out" 2>/dev/null || true' EXIT
mkdir "$swap/new" "$swap/old"
for name in "${outputs[@]}"; do
  cp -R "$staged/$name" "$swap/new/$name" ||
    fail "cannot copy $name into $out; OUTDIR is unchanged"
done
earlier=()
for name in SHA256SUMS Kolvera.exe BUILDINFO unsigned; do
  [ ! -e "$out/$name" ] || earlier+=("$name")
done
for path in "$out"/Kolvera-*.msi; do
  [ ! -e "$path" ] || earlier+=("${path##*/}")
done
placed=()
moved=()
put_back() {
  local name
  for name in "${placed[@]}"; do rm -rf "${out:?}/$name"; done
  for name in "${moved[@]}"; do
    mv -T "$swap/old/$name" "$out/$name" || {
      keep_swap=1
      fail "cannot put back $name: the earlier release's files are in $swap/old"
    }
  done
  fail "$1; OUTDIR is unchanged"
}
for name in "${earlier[@]}"; do
  mv -T "$out/$name" "$swap/old/$name" || put_back "cannot move $out/$name"
  moved+=("$name")
done
place() {
  mv -T "$swap/new/$1" "$out/$1" || put_back "cannot move $1 into $out"
  placed+=("$1")
}
for name in "${outputs[@]}"; do
  [ "$name" = SHA256SUMS ] || place "$name"
done
place SHA256SUMS
made_out=
say "$done_message"
cat "$out/SHA256SUMS"
