# web.cmake: the game's page, included by the top CMakeLists.txt when TARNEL_WEB is on (scripts/web.sh).
# The page is assembled in TARNEL_WEB_PAGE_DIR: index.html, tarnel.js and touch.js from web/, and what
# emscripten makes of the game (tarnel-web.js, tarnel-web.wasm), the atlas inside the latter.
set(TARNEL_WEB_PAGE_DIR "${CMAKE_BINARY_DIR}/page" CACHE PATH "Where the page is assembled")

add_executable(tarnel-web front/web_entry.cpp)
target_link_libraries(tarnel-web PRIVATE tarnel_front raylib)
set(tarnel_atlas ${PROJECT_SOURCE_DIR}/assets/tiles.png)
target_link_options(tarnel-web PRIVATE
    # The page (web/tarnel.js) keeps the world's files under /data in IndexedDB through FS.
    "-sEXPORTED_RUNTIME_METHODS=FS,addRunDependency,removeRunDependency"
    -sALLOW_MEMORY_GROWTH=1
    -sENVIRONMENT=web
    --embed-file ${tarnel_atlas}@/assets/tiles.png)
set_target_properties(tarnel-web PROPERTIES
    SUFFIX .js
    RUNTIME_OUTPUT_DIRECTORY ${TARNEL_WEB_PAGE_DIR}
    LINK_DEPENDS ${tarnel_atlas})
# The page's own files, copied whenever they change; the target tarnel-page is the whole page.
set(page_files)
foreach(file index.html tarnel.js touch.js)
    add_custom_command(OUTPUT ${TARNEL_WEB_PAGE_DIR}/${file}
        COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/web/${file} ${TARNEL_WEB_PAGE_DIR}/${file}
        DEPENDS ${PROJECT_SOURCE_DIR}/web/${file})
    list(APPEND page_files ${TARNEL_WEB_PAGE_DIR}/${file})
endforeach()
add_custom_target(tarnel-page ALL DEPENDS tarnel-web ${page_files})
