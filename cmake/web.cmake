# The front-end built into the executable.
#
# Embedded, by path relative to web/:
#  - every file of web/ except the npm files (node_modules/, package.json,
#    package-lock.json), the kit (web/lib/) and the script folders below;
#  - each script folder's parts (web/app/*.js ...) joined in file-name order inside
#    one function scope into its served file (assets/app.js ...);
#  - assets/vendor/<library>/..., the files the pages load from the npm packages,
#    with their licence files.
# Every script, style sheet and page (.js, .css, .html) goes through
# cmake/join-js.cmake, which puts the kit modules a file names on a "@kit" line
# (web/lib/NAME.js, or NAME.css in a style sheet) in place of that line.
# The scripts that pages write into themselves (web/inline/*.js, web/dash/*.js, the
# inline scripts of the pages web/*.html, and the script folders that a page carries
# inline, TARNWICK_INLINE_FOLDERS, embedded as inline/NAME.js beside assets/NAME.js)
# then go through tools/inline-js.mjs, which leaves out the kit declarations that
# nothing of the script reaches and has terser (web/package.json) write the rest without
# comments and white space that nothing needs and with short names for those inside its
# functions, checking that each name binds as before (tools/inline-names.mjs); the
# files served as they are (assets/...) keep every byte.
# Before any of it is embedded, tools/web-scopes.mjs checks what each script takes
# from outside itself: every part, kit module and page script declares it on a
# header line ("/* global a, b */", left out of the served file), and every name is
# defined once where the script is joined.
# The generated source pulls the bytes in with .incbin, so the compiler never sees
# them as text; each embedded file is a dependency of that source, so a changed
# file rebuilds one object and relinks.

set(TARNWICK_WEB_DIR ${CMAKE_SOURCE_DIR}/web)
set(TARNWICK_NPM_DIR ${TARNWICK_WEB_DIR}/node_modules)
set(TARNWICK_STAGE_DIR ${CMAKE_BINARY_DIR}/web)
set(TARNWICK_WEB_GEN ${CMAKE_BINARY_DIR}/generated/web_files.cpp)

if(NOT EXISTS ${TARNWICK_NPM_DIR}/marked/package.json OR NOT EXISTS ${TARNWICK_NPM_DIR}/terser/package.json)
  message(FATAL_ERROR "web/node_modules is missing or older than web/package-lock.json: run tools/install-deps.sh (or npm ci in web/) first")
endif()

# Mermaid brings its own newer marked in its node_modules; the pages load ours.
file(READ ${TARNWICK_NPM_DIR}/marked/package.json _marked_pkg)
string(JSON _marked_version GET "${_marked_pkg}" version)
if(NOT _marked_version MATCHES "^13\\.")
  message(FATAL_ERROR "web/node_modules/marked is ${_marked_version}, expected 13.x")
endif()

# Library directory, then pairs of (file in its npm package, path below the library directory).
set(TARNWICK_VENDOR_marked marked
  marked/marked.min.js marked.min.js
  marked/LICENSE.md LICENSE.md)
# The package ships no licence file; its package.json carries the licence and author.
set(TARNWICK_VENDOR_footnote marked-footnote
  marked-footnote/dist/index.umd.js marked-footnote.umd.js
  marked-footnote/package.json package.json)
set(TARNWICK_VENDOR_katex katex
  katex/dist/katex.min.js katex.min.js
  katex/dist/katex.min.css katex.min.css
  katex/LICENSE LICENSE)
file(GLOB _katex_fonts RELATIVE ${TARNWICK_NPM_DIR}/katex/dist CONFIGURE_DEPENDS
  ${TARNWICK_NPM_DIR}/katex/dist/fonts/*.woff2
  ${TARNWICK_NPM_DIR}/katex/dist/fonts/*.woff
  ${TARNWICK_NPM_DIR}/katex/dist/fonts/*.ttf)
foreach(_font IN LISTS _katex_fonts)
  list(APPEND TARNWICK_VENDOR_katex katex/dist/${_font} ${_font})
endforeach()
set(TARNWICK_VENDOR_mermaid mermaid
  mermaid/dist/mermaid.min.js mermaid.min.js
  mermaid/LICENSE LICENSE)
set(TARNWICK_VENDOR_highlight highlight
  @highlightjs/cdn-assets/highlight.min.js highlight.min.js
  @highlightjs/cdn-assets/styles/atom-one-dark.min.css styles/atom-one-dark.min.css
  @highlightjs/cdn-assets/styles/github.min.css styles/github.min.css
  @highlightjs/cdn-assets/LICENSE LICENSE)
set(TARNWICK_VENDOR_purify dompurify
  dompurify/dist/purify.min.js purify.min.js
  dompurify/LICENSE LICENSE)
set(TARNWICK_VENDOR_mammoth mammoth
  mammoth/mammoth.browser.min.js mammoth.browser.min.js
  mammoth/LICENSE LICENSE)
set(TARNWICK_VENDOR_turndown turndown
  turndown/lib/turndown.browser.umd.js turndown.js
  turndown/LICENSE LICENSE)
set(TARNWICK_VENDOR_xlsx xlsx
  @e965/xlsx/dist/xlsx.full.min.js xlsx.full.min.js
  @e965/xlsx/LICENSE LICENSE)

# Embedded path -> file on disk, in two parallel lists.
set(_web_paths "")
set(_web_files "")

# Vendor files: one copy command each, all in one rule.
set(_copy_commands "")
set(_vendor_inputs "")
foreach(_lib marked footnote katex mermaid highlight purify mammoth turndown xlsx)
  set(_entries ${TARNWICK_VENDOR_${_lib}})
  list(POP_FRONT _entries _dir)
  list(LENGTH _entries _n)
  math(EXPR _last "${_n} - 1")
  foreach(_i RANGE 0 ${_last} 2)
    math(EXPR _j "${_i} + 1")
    list(GET _entries ${_i} _src)
    list(GET _entries ${_j} _dst)
    set(_path assets/vendor/${_dir}/${_dst})
    list(APPEND _web_paths ${_path})
    list(APPEND _web_files ${TARNWICK_STAGE_DIR}/${_path})
    list(APPEND _vendor_inputs ${TARNWICK_NPM_DIR}/${_src})
    list(APPEND _copy_commands COMMAND ${CMAKE_COMMAND} -E copy ${TARNWICK_NPM_DIR}/${_src} ${TARNWICK_STAGE_DIR}/${_path})
  endforeach()
endforeach()
set(_vendor_outputs ${_web_files})
add_custom_command(OUTPUT ${_vendor_outputs}
  ${_copy_commands}
  DEPENDS ${_vendor_inputs} ${TARNWICK_WEB_DIR}/package-lock.json
  COMMENT "Copying the browser libraries into assets/vendor"
  VERBATIM)

# The check of the scripts' declarations (see above) over the scripts of web_dir, its
# script folders and the kit in lib_dir, with the pages of web_dir and the C++ files
# that write pages (page_sources), for what each page defines before a script it loads;
# the rest are the files it reads. It touches stamp when every script passes.
find_program(TARNWICK_NODE node REQUIRED)
function(tarnwick_check_scripts stamp web_dir lib_dir folders page_sources)
  set(_page_args "")
  foreach(_source IN LISTS page_sources)
    list(APPEND _page_args --page-source ${_source})
  endforeach()
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${TARNWICK_NODE} ${CMAKE_SOURCE_DIR}/tools/web-scopes.mjs --lib ${lib_dir} ${_page_args} ${web_dir} ${folders}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${ARGN} ${page_sources} ${CMAKE_SOURCE_DIR}/tools/web-scopes.mjs ${CMAKE_SOURCE_DIR}/tools/cpp-script.mjs
    COMMENT "Checking what the scripts of ${web_dir} take"
    VERBATIM)
endfunction()

# The kit: modules that pages take in by name (see join-js.cmake).
file(GLOB _kit_modules CONFIGURE_DEPENDS ${TARNWICK_WEB_DIR}/lib/*.js ${TARNWICK_WEB_DIR}/lib/*.css)
set(_join ${CMAKE_SOURCE_DIR}/cmake/join-js.cmake)
set(_slim ${CMAKE_SOURCE_DIR}/tools/inline-js.mjs)
# The slimming of a joined file for a page to write into itself (see the head), with the
# sources it was joined from, whose kit lines tell the kit's declarations; the lock file
# pins the minifier.
set(_slim_depends ${_slim} ${CMAKE_SOURCE_DIR}/tools/inline-names.mjs ${CMAKE_SOURCE_DIR}/tools/web-scopes.mjs
  ${CMAKE_SOURCE_DIR}/tools/cpp-script.mjs ${TARNWICK_WEB_DIR}/package-lock.json)
macro(tarnwick_slim_command joined out)
  set(_slim_command COMMAND ${TARNWICK_NODE} ${_slim} --lib ${TARNWICK_WEB_DIR}/lib ${joined} ${out} ${ARGN})
endmacro()
set(_staged_sources "")
set(_checked ${_kit_modules})

# Script folders: web/NAME/*.js is served as assets/NAME.js. A folder that is not
# there is skipped; while it is, a file web/assets/NAME.js would clash with it.
set(TARNWICK_SCRIPT_FOLDERS app cards dictionary mindmap)
# The files of web/ whose scripts pages write into themselves, and the script folders
# that a page carries inline.
set(TARNWICK_INLINE_PATHS "^(inline|dash)/[^/]+\\.js$|^[^/]+\\.html$")
set(TARNWICK_INLINE_FOLDERS dictionary)
set(_folders "")
foreach(_folder IN LISTS TARNWICK_SCRIPT_FOLDERS)
  set(_path assets/${_folder}.js)
  if(NOT IS_DIRECTORY ${TARNWICK_WEB_DIR}/${_folder})
    continue()
  endif()
  list(APPEND _folders ${_folder})
  file(GLOB _parts CONFIGURE_DEPENDS ${TARNWICK_WEB_DIR}/${_folder}/*.js)
  list(SORT _parts)
  set(_out ${TARNWICK_STAGE_DIR}/${_path})
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${_out} "-DPARTS=${_parts}" -DLIB=${TARNWICK_WEB_DIR}/lib -DWRAP=${_folder} -P ${_join}
    DEPENDS ${_parts} ${_kit_modules} ${_join}
    COMMENT "Joining ${_path}"
    VERBATIM)
  list(APPEND _web_paths ${_path})
  list(APPEND _web_files ${_out})
  list(APPEND _staged_sources ${_out})
  list(APPEND _checked ${_parts})
  if(_folder IN_LIST TARNWICK_INLINE_FOLDERS)
    set(_inline ${TARNWICK_STAGE_DIR}/inline/${_folder}.js)
    tarnwick_slim_command(${_out} ${_inline} ${_parts})
    add_custom_command(OUTPUT ${_inline}
      ${_slim_command}
      DEPENDS ${_out} ${_parts} ${_kit_modules} ${_slim_depends}
      COMMENT "Slimming inline/${_folder}.js"
      VERBATIM)
    list(APPEND _web_paths inline/${_folder}.js)
    list(APPEND _web_files ${_inline})
    list(APPEND _staged_sources ${_inline})
  endif()
endforeach()

# The project's own files; node_modules/ is never walked, it is large.
file(GLOB _top RELATIVE ${TARNWICK_WEB_DIR} LIST_DIRECTORIES true CONFIGURE_DEPENDS ${TARNWICK_WEB_DIR}/*)
list(FILTER _top EXCLUDE REGEX "^(node_modules|lib|package\\.json|package-lock\\.json)$")
foreach(_folder IN LISTS _folders)
  list(REMOVE_ITEM _top ${_folder})
endforeach()
set(_own "")
foreach(_entry IN LISTS _top)
  if(IS_DIRECTORY ${TARNWICK_WEB_DIR}/${_entry})
    file(GLOB_RECURSE _below RELATIVE ${TARNWICK_WEB_DIR} CONFIGURE_DEPENDS ${TARNWICK_WEB_DIR}/${_entry}/*)
    list(APPEND _own ${_below})
  else()
    list(APPEND _own ${_entry})
  endif()
endforeach()
foreach(_path IN LISTS _own)
  if(_path IN_LIST _web_paths)
    message(FATAL_ERROR "web/${_path} clashes with a generated file of the same path")
  endif()
  list(APPEND _web_paths ${_path})
  if(_path MATCHES "\\.(js|css|html)$")
    set(_out ${TARNWICK_STAGE_DIR}/${_path})
    set(_joined ${_out})
    set(_slim_command "")
    set(_slim_inputs "")
    if(_path MATCHES "${TARNWICK_INLINE_PATHS}")
      set(_joined ${_out}.joined)
      tarnwick_slim_command(${_joined} ${_out} ${TARNWICK_WEB_DIR}/${_path})
      set(_slim_inputs ${_slim_depends})
    endif()
    add_custom_command(OUTPUT ${_out}
      COMMAND ${CMAKE_COMMAND} -DOUT=${_joined} -DPARTS=${TARNWICK_WEB_DIR}/${_path} -DLIB=${TARNWICK_WEB_DIR}/lib -P ${_join}
      ${_slim_command}
      DEPENDS ${TARNWICK_WEB_DIR}/${_path} ${_kit_modules} ${_join} ${_slim_inputs}
      VERBATIM)
    list(APPEND _web_files ${_out})
    list(APPEND _staged_sources ${_out})
    list(APPEND _checked ${TARNWICK_WEB_DIR}/${_path})
  else()
    list(APPEND _web_files ${TARNWICK_WEB_DIR}/${_path})
  endif()
endforeach()

# The table must be sorted by path in byte order (embedded::Find searches it by halves).
set(_sorted ${_web_paths})
list(SORT _sorted COMPARE STRING)

set(_asm "")
set(_decls "")
set(_table "")
set(_n 0)
foreach(_path IN LISTS _sorted)
  list(FIND _web_paths ${_path} _i)
  list(GET _web_files ${_i} _file)
  string(REPLACE "\\" "\\\\\\\\" _quoted "${_file}")
  string(REPLACE "\"" "\\\\\\\"" _quoted "${_quoted}")
  set(_sym tarnwick_web_${_n})
  string(APPEND _asm "    \".globl ${_sym}\\n.balign 16\\n${_sym}:\\n.incbin \\\"${_quoted}\\\"\\n.globl ${_sym}_end\\n${_sym}_end:\\n.byte 0\\n\"\n")
  string(APPEND _decls "extern const char ${_sym}[], ${_sym}_end[];\n")
  string(APPEND _table "        {\"${_path}\", {${_sym}, static_cast<size_t>(${_sym}_end - ${_sym})}},\n")
  math(EXPR _n "${_n} + 1")
endforeach()

set(_source "// Generated by cmake/web.cmake: the embedded front-end files.
#include <cstddef>

#include \"platform/embedded.h\"

__asm__(
    \".pushsection .rodata.tarnwick_web,\\\"a\\\",@progbits\\n\"
${_asm}    \".popsection\\n\");

extern \"C\" {
${_decls}}

namespace embedded {

std::span<const File> Files() {
    static const File files[] = {
${_table}    };
    return files;
}

}  // namespace embedded
")
file(WRITE ${TARNWICK_WEB_GEN}.tmp "${_source}")
file(COPY_FILE ${TARNWICK_WEB_GEN}.tmp ${TARNWICK_WEB_GEN} ONLY_IF_DIFFERENT)

# The C++ files that write pages: the program's pages, the pages' room and the public
# page frame.
file(GLOB TARNWICK_PAGE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/pages/*.cpp ${CMAKE_SOURCE_DIR}/src/pub/*.cpp)
list(APPEND TARNWICK_PAGE_SOURCES ${CMAKE_SOURCE_DIR}/src/pages.cpp)
set(_check_stamp ${CMAKE_BINARY_DIR}/generated/web-scopes.stamp)
tarnwick_check_scripts(${_check_stamp} ${TARNWICK_WEB_DIR} ${TARNWICK_WEB_DIR}/lib "${_folders}" "${TARNWICK_PAGE_SOURCES}"
  ${_checked})

set_source_files_properties(${TARNWICK_WEB_GEN} PROPERTIES OBJECT_DEPENDS "${_web_files};${_check_stamp}")
set(TARNWICK_WEB_SOURCES ${TARNWICK_WEB_GEN} ${_vendor_outputs} ${_staged_sources} ${_check_stamp})
