# cmake -DSRC=<src dir> -P check_raw_sql.cmake
# Fails when a file of src/ outside the store (src/store) and the sessions (src/sess)
# reaches the database itself instead of through the table modules: it includes
# SQLiteCpp, the engine's header or a header of the store's own (store/sql.h, the
# statements, and every other whose name ends in sql.h, such as store/snippets_sql.h, the
# readers that take SQL text of their caller; by whatever path, or a header named by a
# macro), names SQLiteCpp's classes or the engine's functions, calls a raw statement
# function of the store (Exec, Query, QueryWhile, QueryInt, QueryText, QueryOne, QueryList,
# QueryNumber, QueryExists, Handle, UseWrites, QuerySnippets, EachSnippet) or reads a
# Row, opens the store's namespace (also with its brace on the next line, or a namespace
# inside it), where those could be declared again or called without its name, or names
# the store's namespace by another name.
set(_raw "Exec|Query|QueryWhile|QueryInt|QueryText|QueryOne|QueryList|QueryNumber|QueryExists|Handle|UseWrites|Writes|Row|QuerySnippets|EachSnippet")
set(_patterns
  "^[ \t]*#[ \t]*include[ \t]*[<\"]([^<>\"]*/)?(SQLiteCpp[/.]|sqlite3\\.h|([A-Za-z0-9_]*_)?sql\\.h)"
  "^[ \t]*#[ \t]*include[ \t]+[A-Za-z_]"
  "SQLite::"
  "sqlite3_[a-z]"
  "store[ \t]*::[ \t]*(${_raw})([^A-Za-z0-9_]|$)"
  "^[ \t]*(inline[ \t]+)?namespace[ \t]+store([^A-Za-z0-9_]|$)"
  "[{}][ \t]*(inline[ \t]+)?namespace[ \t]+store([^A-Za-z0-9_]|$)"
  "namespace[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*=[ \t]*(::)?store([^A-Za-z0-9_]|$)")
file(GLOB_RECURSE _files ${SRC}/*.cpp ${SRC}/*.h)
set(_faults)
foreach(_file IN LISTS _files)
  file(RELATIVE_PATH _rel ${SRC} ${_file})
  if(_rel MATCHES "^(store|sess)/")
    continue()
  endif()
  foreach(_pattern IN LISTS _patterns)
    file(STRINGS ${_file} _lines REGEX "${_pattern}")
    # A line with a semicolon comes in pieces; the piece that matches names the fault.
    foreach(_piece IN LISTS _lines)
      string(REGEX MATCH "${_pattern}" _found "${_piece}")
      if(_found)
        string(STRIP "${_found}" _found)
        string(REGEX REPLACE "[^A-Za-z0-9_]$" "" _found "${_found}")
        list(APPEND _faults "${_rel}: ${_found}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(_faults)
  list(REMOVE_DUPLICATES _faults)
  list(JOIN _faults "\n" _text)
  message(FATAL_ERROR "the database reached outside src/store and src/sess:\n${_text}")
endif()
message(STATUS "only src/store and src/sess reach the database")
