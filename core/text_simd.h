// Internal to the text conversions: what their block loops build on.
#pragma once

// Every page message passes through both conversions, and most of its text
// is ASCII, so runs of ASCII go through SSE2 several units at a time. SSE2 is
// part of every x86-64 processor; MSVC does not define __SSE2__ for x64, so
// its own macro counts too (ARM64EC defines _M_X64 but is not x86).
#if defined(__SSE2__) || (defined(_M_X64) && !defined(_M_ARM64EC))
#define KOLVERA_TEXT_SSE2 1
#include <emmintrin.h>
#endif

// For the small helpers of the block loops, which the size heuristics might
// otherwise leave as calls.
#if defined(__GNUC__) || defined(__clang__)
#define KOLVERA_TEXT_INLINE inline __attribute__((always_inline))
#elif defined(_MSC_VER)
#define KOLVERA_TEXT_INLINE __forceinline
#else
#define KOLVERA_TEXT_INLINE inline
#endif

// For the functions that read, on purpose, bytes past the terminator of a
// text, within the same page: the address and thread sanitizers would
// report those bytes, which may belong to another heap block or to none,
// although they are never used.
#if defined(__GNUC__) || defined(__clang__)
#define KOLVERA_TEXT_UNCHECKED_READ \
  __attribute__((no_sanitize("address", "thread")))
#elif defined(_MSC_VER)
#define KOLVERA_TEXT_UNCHECKED_READ __declspec(no_sanitize_address)
#else
#define KOLVERA_TEXT_UNCHECKED_READ
#endif
