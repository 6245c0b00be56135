# CMake toolchain for another Linux machine with Debian's cross compiler for
# it, named by -DLARKSPUR_TARGET=aarch64 (64-bit Arm) or s390x (IBM Z, big-
# endian): the first part of the compiler's triplet. The programs it builds
# run under qemu's user-mode emulation, so CTest can run the unit tests on an
# x86-64 machine.
if(NOT LARKSPUR_TARGET)
  message(FATAL_ERROR "linux-cross.cmake needs -DLARKSPUR_TARGET=aarch64 or s390x")
endif()
# The checks that CMake compiles in projects of their own read this file too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES LARKSPUR_TARGET)
set(larkspur_triplet ${LARKSPUR_TARGET}-linux-gnu)
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${LARKSPUR_TARGET})
set(CMAKE_C_COMPILER ${larkspur_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${larkspur_triplet}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${larkspur_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${LARKSPUR_TARGET} -L /usr/${larkspur_triplet})
