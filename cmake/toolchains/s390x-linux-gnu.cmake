# IBM Z, 64-bit and big-endian, with Debian's g++-s390x-linux-gnu; tests run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(tarnel_cross_triple s390x-linux-gnu)
set(tarnel_cross_qemu qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
