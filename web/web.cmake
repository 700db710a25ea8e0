# web.cmake: the game's page, included by the top CMakeLists.txt when TARNEL_WEB is on (scripts/web.sh).
# The page is assembled in TARNEL_WEB_PAGE_DIR: index.html and the page's scripts from web/, and what
# emscripten makes of the game (tarnel-web.js, tarnel-web.wasm), the atlas inside the latter. Every
# script of the page is minified there; web/ keeps the readable ones.
set(TARNEL_WEB_PAGE_DIR "${CMAKE_BINARY_DIR}/page" CACHE PATH "Where the page is assembled")
set(page_link_dir ${CMAKE_BINARY_DIR}/page-link)

# Debian's terser, with Debian's node modules found whichever node runs it.
find_program(TARNEL_TERSER terser REQUIRED)
set(terser ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs ${TARNEL_TERSER})
# Functions passed as arguments lose the parentheses terser adds as a hint to compile them early.
# Three passes of compression find what one leaves.
set(terser_options --compress passes=3 --mangle --format wrap_func_args=false)
# The page's modules: their own names too, all but those they import from each other.
set(module_terser_options --module ${terser_options})
# The glue's own global names too, all but those the page and its tests call it by.
set(glue_terser_options --compress toplevel,passes=3,top_retain=[Module,FS,SYSCALLS] --mangle toplevel,reserved=[Module,FS,SYSCALLS] --format wrap_func_args=false)

add_executable(tarnel-web front/web_entry.cpp)
target_link_libraries(tarnel-web PRIVATE tarnel_front raylib)
set(tarnel_atlas ${PROJECT_SOURCE_DIR}/assets/tiles.png)
target_link_options(tarnel-web PRIVATE
    # The page (web/store.js) keeps the world's files under /data in IndexedDB through FS.
    "-sEXPORTED_RUNTIME_METHODS=FS,addRunDependency,removeRunDependency"
    # What the page hands the game in Module; the glue leaves out its handling of everything else.
    "-sINCOMING_MODULE_JS_API=[canvas,print,printErr,preRun,preMainLoop,postMainLoop,onAbort]"
    # Every browser the page runs in has TextDecoder: the glue's own decoder goes.
    -sTEXTDECODER=2
    # The game never asks GL for its errors (raylib does only in rlCheckErrors): the glue keeps none.
    -sGL_TRACK_ERRORS=0
    # A frame sets a few uniforms: a typed array view each costs less than the glue's pool of them.
    -sGL_POOL_TEMP_BUFFERS=0
    # The game asks for neither full screen nor a locked pointer, the requests the glue would defer
    # to a player's click.
    -sHTML5_SUPPORT_DEFERRING_USER_SENSITIVE_REQUESTS=0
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
set(page_modules tarnel.js status.js names.js store.js journal.js ahead.js archive.js transfer.js worlds.js)
foreach(file index.html touch.js layout.js from_file.js ${page_modules})
    set(from ${PROJECT_SOURCE_DIR}/web/${file})
    set(to ${TARNEL_WEB_PAGE_DIR}/${file})
    if(file IN_LIST page_modules)
        add_custom_command(OUTPUT ${to} COMMAND ${terser} ${from} ${module_terser_options} -o ${to} DEPENDS ${from})
    elseif(file MATCHES "[.]js$")
        add_custom_command(OUTPUT ${to} COMMAND ${terser} ${from} ${terser_options} -o ${to} DEPENDS ${from})
    else()
        add_custom_command(OUTPUT ${to} COMMAND ${CMAKE_COMMAND} -E copy ${from} ${to} DEPENDS ${from})
    endif()
    list(APPEND page_files ${to})
endforeach()
add_custom_target(tarnel-page ALL DEPENDS ${page_files})
