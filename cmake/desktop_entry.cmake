# desktop_entry.cmake: writes and installs the menu entry, run by `cmake --install` with
# TARNEL_DESKTOP_IN, TARNEL_DESKTOP_OUT and TARNEL_INSTALL_BINDIR set.

# A relative --prefix counts from the directory cmake runs in, which is the current source directory here.
get_filename_component(prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(exec "${prefix}/${TARNEL_INSTALL_BINDIR}/tarnel")
# TryExec is a plain string value: only its backslashes are escaped.
string(REPLACE "\\" "\\\\" TARNEL_DESKTOP_TRYEXEC "${exec}")
# A path with anything but plain characters becomes a quoted argument: ", `, $ and \ take a backslash
# inside the quotes, then every backslash is doubled as in any string value of the entry.
if(NOT exec MATCHES "^[A-Za-z0-9/._+-]+$")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" exec "${exec}")
    set(exec "\"${exec}\"")
    string(REPLACE "\\" "\\\\" exec "${exec}")
endif()
string(REPLACE "%" "%%" TARNEL_DESKTOP_EXEC "${exec}")

configure_file("${TARNEL_DESKTOP_IN}" "${TARNEL_DESKTOP_OUT}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/applications" TYPE FILE FILES "${TARNEL_DESKTOP_OUT}")
