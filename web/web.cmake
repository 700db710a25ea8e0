# web.cmake: the game's page, included by the top CMakeLists.txt when TARNEL_WEB is on (scripts/web.sh).
# The page is assembled in TARNEL_WEB_PAGE_DIR: index.html, tarnel.js, touch.js and layout.js from web/, and what
# emscripten makes of the game (tarnel-web.js, tarnel-web.wasm), the atlas inside the latter. Every
# script of the page is minified there; web/ keeps the readable ones.
set(TARNEL_WEB_PAGE_DIR "${CMAKE_BINARY_DIR}/page" CACHE PATH "Where the page is assembled")
set(page_link_dir ${CMAKE_BINARY_DIR}/page-link)

# Debian's terser, with Debian's node modules found whichever node runs it.
find_program(TARNEL_TERSER terser REQUIRED)
set(terser ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${TARNEL_TERSER})
set(terser_options --compress --mangle)
# The glue's own global names too, all but those the page and its tests call it by.
set(glue_terser_options --compress toplevel,top_retain=[Module,FS,SYSCALLS] --mangle toplevel,reserved=[Module,FS,SYSCALLS])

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
    RUNTIME_OUTPUT_DIRECTORY ${page_link_dir}
    LINK_DEPENDS ${tarnel_atlas})
add_custom_command(OUTPUT ${TARNEL_WEB_PAGE_DIR}/tarnel-web.js ${TARNEL_WEB_PAGE_DIR}/tarnel-web.wasm
    COMMAND ${terser} ${page_link_dir}/tarnel-web.js ${glue_terser_options} -o ${TARNEL_WEB_PAGE_DIR}/tarnel-web.js
    COMMAND ${CMAKE_COMMAND} -E copy ${page_link_dir}/tarnel-web.wasm ${TARNEL_WEB_PAGE_DIR}/tarnel-web.wasm
    DEPENDS tarnel-web)
# The page's own files, whenever they change; the target tarnel-page is the whole page.
set(page_files ${TARNEL_WEB_PAGE_DIR}/tarnel-web.js ${TARNEL_WEB_PAGE_DIR}/tarnel-web.wasm)
foreach(file index.html tarnel.js touch.js layout.js)
    set(from ${PROJECT_SOURCE_DIR}/web/${file})
    set(to ${TARNEL_WEB_PAGE_DIR}/${file})
    if(file MATCHES "[.]js$")
        add_custom_command(OUTPUT ${to} COMMAND ${terser} ${from} ${terser_options} -o ${to} DEPENDS ${from})
    else()
        add_custom_command(OUTPUT ${to} COMMAND ${CMAKE_COMMAND} -E copy ${from} ${to} DEPENDS ${from})
    endif()
    list(APPEND page_files ${to})
endforeach()
add_custom_target(tarnel-page ALL DEPENDS ${page_files})
