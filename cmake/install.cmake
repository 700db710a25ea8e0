# install.cmake: `cmake --install` in Debian's layout for games, which the Debian package (debian/) installs.
# Under the prefix:
#   games/tarnel                            the launcher that players start
#   games/tarnel-map                        the world map, a program of the game's own for its players
#   lib/games/tarnel/tarnel                 the game, run by the launcher in the player's data directory
#   share/games/tarnel/tiles.png            the tile atlas, static data as Debian keeps it for games
#   share/applications/tarnel.desktop       the menu entry
#   share/metainfo/org.example.tarnel.metainfo.xml   what software centres list (AppStream)
#   share/icons/hicolor/SIZE/apps/tarnel.png, share/man/man6/tarnel.6.gz and tarnel-map.6.gz,
#   share/doc/tarnel/ (the licence in copyright, the changelog)
# The launcher and the map find the atlas relative to themselves, so the tree works under any prefix.

set(TARNEL_INSTALL_BINDIR games)
set(TARNEL_INSTALL_LIBDIR lib/games/tarnel)
set(TARNEL_INSTALL_DATADIR share/games/tarnel)

# The version comes from the Debian changelog's newest entry, without the Debian revision.
file(STRINGS "${CMAKE_SOURCE_DIR}/debian/changelog" changelog)
list(GET changelog 0 changelog_head)
string(REGEX MATCH "^tarnel \\(([^)-]+)(-[^)]+)?\\)" _ "${changelog_head}")
set(TARNEL_VERSION "${CMAKE_MATCH_1}")
if(NOT TARNEL_VERSION)
    message(FATAL_ERROR "debian/changelog does not start with a Debian changelog entry")
endif()

file(RELATIVE_PATH game_from_launcher "/${TARNEL_INSTALL_BINDIR}" "/${TARNEL_INSTALL_LIBDIR}/tarnel")
file(RELATIVE_PATH atlas_from_launcher "/${TARNEL_INSTALL_BINDIR}" "/${TARNEL_INSTALL_DATADIR}/tiles.png")
set(TARNEL_GAME_FROM_LAUNCHER "${game_from_launcher}")
set(TARNEL_ATLAS_FROM_LAUNCHER "${atlas_from_launcher}")
configure_file(packaging/tarnel.in launcher/tarnel @ONLY)
# The map finds the installed atlas from its own directory, the installed layout compiled in.
file(RELATIVE_PATH atlas_from_map "/${TARNEL_INSTALL_BINDIR}" "/${TARNEL_INSTALL_DATADIR}/tiles.png")
set_property(SOURCE tools/map/atlas_path.cpp APPEND PROPERTY
    COMPILE_DEFINITIONS "TARNEL_ATLAS_FROM_PROGRAM=\"${atlas_from_map}\"")

# The AppStream releases are the changelog's entries, newest first, each on the day of its signature.
set(TARNEL_APPSTREAM_ID org.example.tarnel)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(TARNEL_APPSTREAM_RELEASES "")
foreach(line IN LISTS changelog)
    if(line MATCHES "^tarnel \\(([^)-]+)(-[^)]+)?\\)")
        set(release_version "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ -- .+>  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
        set(day "${CMAKE_MATCH_1}")
        set(year "${CMAKE_MATCH_3}")
        list(FIND months "${CMAKE_MATCH_2}" month)
        if(NOT release_version OR month EQUAL -1)
            message(FATAL_ERROR "debian/changelog: a signature without its entry, or an unknown month: ${line}")
        endif()
        math(EXPR month "${month} + 1")
        foreach(part IN ITEMS day month)
            string(LENGTH "${${part}}" length)
            if(length EQUAL 1)
                set(${part} "0${${part}}")
            endif()
        endforeach()
        string(APPEND TARNEL_APPSTREAM_RELEASES
            "    <release version=\"${release_version}\" date=\"${year}-${month}-${day}\"/>\n")
        unset(release_version)
    endif()
endforeach()
string(STRIP "${TARNEL_APPSTREAM_RELEASES}" TARNEL_APPSTREAM_RELEASES)
configure_file(packaging/tarnel.metainfo.xml.in metainfo/${TARNEL_APPSTREAM_ID}.metainfo.xml @ONLY)

set(icon_dir "${CMAKE_BINARY_DIR}/icons")
set(icons)
foreach(size IN ITEMS 16 22 24 32 48 64 128 256)
    list(APPEND icons "${icon_dir}/${size}x${size}/apps/tarnel.png")
endforeach()
# The atlas tool draws the icons from the player's sprite; under the sanitizers it skips the leak check,
# which has nothing to find in a tool that ends at once and whose tracer can crash in a busy build.
add_custom_command(OUTPUT ${icons}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 $<TARGET_FILE:make_atlas> --icons ${icon_dir}
    DEPENDS make_atlas
    COMMENT "Drawing the desktop icons"
    VERBATIM)
set(man_pages)
foreach(page IN ITEMS tarnel tarnel-map)
    add_custom_command(OUTPUT man/${page}.6.gz
        COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/packaging/${page}.6 man/${page}.6
        COMMAND gzip -9nf man/${page}.6
        DEPENDS packaging/${page}.6
        VERBATIM)
    list(APPEND man_pages "${CMAKE_BINARY_DIR}/man/${page}.6.gz")
endforeach()
add_custom_command(OUTPUT doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/debian/changelog doc/changelog
    COMMAND gzip -9nf doc/changelog
    DEPENDS debian/changelog
    VERBATIM)
add_custom_target(tarnel_install_files ALL DEPENDS ${icons} ${man_pages} doc/changelog.gz)

install(PROGRAMS "${CMAKE_BINARY_DIR}/launcher/tarnel" DESTINATION ${TARNEL_INSTALL_BINDIR})
install(TARGETS tarnel RUNTIME DESTINATION ${TARNEL_INSTALL_LIBDIR})
set(programs "${TARNEL_INSTALL_LIBDIR}/tarnel")
# The map, when the project has one, is a command of its own on the players' PATH, as the launcher is.
if(TARGET tarnel-map)
    install(TARGETS tarnel-map RUNTIME DESTINATION ${TARNEL_INSTALL_BINDIR})
    list(APPEND programs "${TARNEL_INSTALL_BINDIR}/tarnel-map")
endif()
# `cmake --install --strip` takes the symbols only; the compiler's .comment and .note sections go too,
# as dh_strip takes them from Debian's packages.
install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
        foreach(program IN ITEMS ${programs})
            execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                            RESULT_VARIABLE status)
            if(NOT status EQUAL 0)
                message(FATAL_ERROR \"cannot strip \${program}\")
            endif()
        endforeach()
    endif()")
install(FILES assets/tiles.png DESTINATION ${TARNEL_INSTALL_DATADIR})
install(DIRECTORY "${icon_dir}/" DESTINATION share/icons/hicolor)
install(FILES ${man_pages} DESTINATION share/man/man6)
install(FILES "${CMAKE_BINARY_DIR}/metainfo/${TARNEL_APPSTREAM_ID}.metainfo.xml" DESTINATION share/metainfo)
install(FILES debian/copyright "${CMAKE_BINARY_DIR}/doc/changelog.gz" DESTINATION share/doc/tarnel)
# The menu entry names the launcher by its full path, which is known only when installing.
install(CODE "
    set(TARNEL_DESKTOP_IN \"${CMAKE_SOURCE_DIR}/packaging/tarnel.desktop.in\")
    set(TARNEL_DESKTOP_OUT \"${CMAKE_BINARY_DIR}/desktop/tarnel.desktop\")
    set(TARNEL_INSTALL_BINDIR \"${TARNEL_INSTALL_BINDIR}\")")
install(SCRIPT cmake/desktop_entry.cmake)
