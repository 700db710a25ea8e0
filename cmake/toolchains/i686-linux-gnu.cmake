# 32-bit x86 with Debian's g++-i686-linux-gnu; tests run under qemu-i386. The project's own flags
# switch its arithmetic from the x87 unit to SSE2.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(tarnel_cross_triple i686-linux-gnu)
set(tarnel_cross_qemu qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
# Linked statically: under qemu-i386 a child forked by the shared C library hangs or crashes (a bare
# fork and exit does), and the chunk-file tests fork.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
