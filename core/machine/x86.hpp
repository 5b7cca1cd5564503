// The one family of macros that switches the core's x86 code, so that the
// encoder, the transposes and the run reader agree on when it is built.
// A build with TELVANE_PORTABLE_ONLY compiles every vector path out.
// Internal to the core.
//
// TELVANE_X86_SSE2: SSE2 is there by the target itself (every x86-64), so
// its loops are used with no check at run time.
// TELVANE_X86_PATHS: paths for later instruction sets, each compiled with
// its own target attribute and chosen at run time (GCC and clang on x86-64).
//
// TELVANE_IF_X86_SSE2(...) and TELVANE_IF_X86_PATHS(...) are their argument
// when that family is built and nothing otherwise, so that a kernel table's
// list (the `*_kernels.hpp` headers) keeps each path, its build condition
// and its place in the priority order on one line.
#ifndef TELVANE_CORE_X86_HPP
#define TELVANE_CORE_X86_HPP

#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TELVANE_PORTABLE_ONLY)
#define TELVANE_X86_SSE2 1
#define TELVANE_IF_X86_SSE2(...) __VA_ARGS__
#include <emmintrin.h>
#else
#define TELVANE_X86_SSE2 0
#define TELVANE_IF_X86_SSE2(...)
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(TELVANE_PORTABLE_ONLY)
#define TELVANE_X86_PATHS 1
#define TELVANE_IF_X86_PATHS(...) __VA_ARGS__
#include <immintrin.h>
#else
#define TELVANE_X86_PATHS 0
#define TELVANE_IF_X86_PATHS(...)
#endif

#endif
