# WebAssembly with Debian's emscripten: the page (scripts/web.sh) and the tests run under Node as one more
# processor (scripts/cross_test.sh). Node runs the tests with the real file system (NODERAWFS), and
# without its fetch, which this emscripten's loader would take for a browser's.
find_program(TARNEL_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TARNEL_NODE};--no-experimental-fetch" CACHE STRING
    "Runs the WebAssembly tests")
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)
