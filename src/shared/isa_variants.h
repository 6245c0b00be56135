// Which vector instructions a build may use. LARKSPUR_SSE2: the sixteen-byte
// variants of the x86 baseline. LARKSPUR_X86 (and LARKSPUR_X86_64): the wider
// ISA variants that are chosen as the program runs. A build with LARKSPUR_PORTABLE
// defined has none of them and takes the plain C++ variants of every other
// processor, so that those are built, tested and measured on x86 too.
#pragma once

#if defined(__SSE2__) && !defined(LARKSPUR_PORTABLE)
#define LARKSPUR_SSE2 1
#endif

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__)) && \
    !defined(LARKSPUR_PORTABLE)
#define LARKSPUR_X86 1
#if defined(__x86_64__)
#define LARKSPUR_X86_64 1
#endif
#endif
