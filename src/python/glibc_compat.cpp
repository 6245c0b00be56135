// Two glibc names that a static libstdc++ built against a new glibc refers
// to and an older glibc lacks, defined here so that the module links to
// neither; the export map keeps both local to the module.
//
// No glibc header is included on purpose: with _GNU_SOURCE, glibc 2.38's
// <stdlib.h> renames strtoul to __isoc23_strtoul, which would make the
// definition below call itself.

extern "C" {

unsigned long strtoul(const char* text, char** end, int base) noexcept;

// The C23 strtoul, which also reads a 0b prefix where base is 0 or 2.
// libstdc++ reads only the numbers of its GLIBCXX_TUNABLES setting with it,
// which never take that prefix.
unsigned long __isoc23_strtoul(const char* text, char** end, int base) noexcept {
  return strtoul(text, end, base);
}

// glibc sets its own to 1 while the process has one thread, and libstdc++
// then skips atomic instructions on its reference counts. 0 is always
// correct: those counts stay atomic.
char __libc_single_threaded = 0;

}  // extern "C"
