# debian-cross.cmake: what every Debian cross toolchain here shares. The compilers are named after the
# target triple (g++-<triple> packages), the target's headers and libraries lie under /usr/<triple>,
# and test programs run under qemu-user with that directory as their root for the dynamic loader.
# The including file sets tarnel_cross_triple, tarnel_cross_qemu and CMAKE_SYSTEM_PROCESSOR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${tarnel_cross_triple}-gcc)
set(CMAKE_CXX_COMPILER ${tarnel_cross_triple}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${tarnel_cross_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_CROSSCOMPILING_EMULATOR ${tarnel_cross_qemu} -L /usr/${tarnel_cross_triple})
