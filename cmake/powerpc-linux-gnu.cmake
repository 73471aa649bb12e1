# 32-bit big-endian PowerPC, the byte order and word size of the router.
# Tests run under qemu-ppc with the cross sysroot.
#
# The sysroot is appended to the search roots, so roots a consumer gives
# (-DCMAKE_FIND_ROOT_PATH=...) stay; the prefixes of CMAKE_PREFIX_PATH are
# roots too, so a staged install found through -DCMAKE_PREFIX_PATH=STAGE is
# found as it is instead of being looked for inside the sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(CMAKE_C_COMPILER powerpc-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER powerpc-linux-gnu-g++)
list(APPEND CMAKE_FIND_ROOT_PATH ${CMAKE_PREFIX_PATH} /usr/powerpc-linux-gnu)
list(REMOVE_DUPLICATES CMAKE_FIND_ROOT_PATH)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc -L /usr/powerpc-linux-gnu)
