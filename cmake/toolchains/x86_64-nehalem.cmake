# x86-64 on a processor without AVX2 (Nehalem): the host's compiler and libraries, with tests run
# under qemu-x86_64 -cpu Nehalem, so that the noise must choose its scalar path at run time.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER x86_64-linux-gnu-g++)
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-x86_64 -cpu Nehalem)
