# Joins script parts into one file: cmake -DOUT=file -DPARTS=a.js;b.js -P join-js.cmake
# The parts share one function scope, so a part sees the names of the parts before
# it and only what a part hands to window becomes global.
set(_out "// Built from web/app/*.js, joined in file-name order.\n(function () {\n'use strict';\n")
foreach(_part IN LISTS PARTS)
  get_filename_component(_name ${_part} NAME)
  file(READ ${_part} _text)
  string(APPEND _out "\n// ---- ${_name}\n${_text}")
  if(NOT _text MATCHES "\n$")
    string(APPEND _out "\n")
  endif()
endforeach()
string(APPEND _out "})();\n")
file(WRITE ${OUT}.tmp "${_out}")
file(RENAME ${OUT}.tmp ${OUT})
