# hardening.cmake: with TARNEL_HARDEN (the release preset), every program is built with the hardening
# that Debian's own packages get: what `dpkg-buildflags` adds for hardening=+all on this machine
# (stack protector, fortified functions, format checks, full RELRO and immediate binding). PIE is
# Debian's compiler default, for which dpkg-buildflags adds nothing; CMake's POSITION_INDEPENDENT_CODE
# would compile the static libraries with -fPIC instead, which made chunk generation 15% slower.
# Only the hardening words are taken: the optimisation level and the debug information stay the build
# type's, so the release build's code is otherwise unchanged.

option(TARNEL_HARDEN "Build with the hardening flags of Debian's dpkg-buildflags" OFF)

if(TARNEL_HARDEN)
    find_program(TARNEL_DPKG_BUILDFLAGS dpkg-buildflags)
    if(NOT TARNEL_DPKG_BUILDFLAGS)
        message(FATAL_ERROR "dpkg-buildflags not found (Debian's dpkg-dev): run scripts/setup.sh")
    endif()

    # The words of `dpkg-buildflags --get VARIABLE` with the hardening features all on or all off.
    function(tarnel_buildflags variable hardening out)
        execute_process(
            COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=${hardening}
                    ${TARNEL_DPKG_BUILDFLAGS} --get ${variable}
            OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
            RESULT_VARIABLE status)
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "dpkg-buildflags --get ${variable} failed")
        endif()
        separate_arguments(flags UNIX_COMMAND "${flags}")
        set(${out} ${flags} PARENT_SCOPE)
    endfunction()

    # What hardening=+all adds over hardening=-all; -all brings the no-PIE specs, which drop out too.
    function(tarnel_hardening_flags variable out)
        tarnel_buildflags(${variable} +all on)
        tarnel_buildflags(${variable} -all off)
        list(REMOVE_ITEM on ${off})
        set(${out} ${on} PARENT_SCOPE)
    endfunction()

    tarnel_hardening_flags(CPPFLAGS hardening_cppflags)
    tarnel_hardening_flags(CXXFLAGS hardening_cxxflags)
    tarnel_hardening_flags(LDFLAGS hardening_ldflags)
    if(NOT hardening_cppflags OR NOT hardening_cxxflags OR NOT hardening_ldflags)
        message(FATAL_ERROR "dpkg-buildflags names no hardening flags for ${CMAKE_CXX_COMPILER}")
    endif()
    add_compile_options(${hardening_cppflags} ${hardening_cxxflags})
    add_link_options(${hardening_ldflags})
    message(STATUS "Hardening from dpkg-buildflags: ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags}")
endif()
