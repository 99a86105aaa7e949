# The rooms of src/ as static libraries in layer order: platform, http, store, sess, pub,
# then api and pages, which both stand on pub and never use each other; the program
# (src/main.cpp) joins them.
#
# A room sees only the headers of the rooms it may use: its include directory in the
# build tree holds links to those rooms' folders and nothing else, so including a
# header of a room above fails to compile. Each room is also linked whole, with only
# the rooms below it, into a program of its own (layer_<room>), so calling into a room
# above fails to link even where no header says so.

set(TARNWICK_ROOMS platform http store sess pub api pages)
set(TARNWICK_ROOM_USES_platform)
set(TARNWICK_ROOM_USES_http platform)
set(TARNWICK_ROOM_USES_store http)
set(TARNWICK_ROOM_USES_sess store)
set(TARNWICK_ROOM_USES_pub sess)
set(TARNWICK_ROOM_USES_api pub)
set(TARNWICK_ROOM_USES_pages pub)
# src/pages.cpp (the built-in pages and the login page) is used by the pages of
# src/pages/ and belongs to their room.
set(TARNWICK_ROOM_FILES_pages ${CMAKE_SOURCE_DIR}/src/pages.cpp)
set(TARNWICK_ROOM_HEADERS_pages ${CMAKE_SOURCE_DIR}/src/pages.h)

# Every room below room, the room itself first.
function(tarnwick_room_closure room out)
  set(seen ${room})
  foreach(below IN LISTS TARNWICK_ROOM_USES_${room})
    tarnwick_room_closure(${below} more)
    list(APPEND seen ${more})
  endforeach()
  list(REMOVE_DUPLICATES seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

set(TARNWICK_ROOMS_INCLUDE ${CMAKE_BINARY_DIR}/rooms)

foreach(room IN LISTS TARNWICK_ROOMS)
  tarnwick_room_closure(${room} visible)
  set(dir ${TARNWICK_ROOMS_INCLUDE}/${room})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  foreach(seen IN LISTS visible)
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${seen} ${dir}/${seen} SYMBOLIC)
    foreach(header IN LISTS TARNWICK_ROOM_HEADERS_${seen})
      get_filename_component(name ${header} NAME)
      file(CREATE_LINK ${header} ${dir}/${name} SYMBOLIC)
    endforeach()
  endforeach()
  set(TARNWICK_ROOM_INCLUDE_${room} ${dir})
  list(JOIN visible "," visibleText)
  list(APPEND TARNWICK_ROOMS_VISIBLE "${room}=${visibleText}")

  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${room}/*.cpp)
  add_library(tarnwick_${room} STATIC ${sources} ${TARNWICK_ROOM_FILES_${room}})
  target_include_directories(tarnwick_${room} PUBLIC ${dir})
  foreach(below IN LISTS TARNWICK_ROOM_USES_${room})
    target_link_libraries(tarnwick_${room} PUBLIC tarnwick_${below})
  endforeach()
endforeach()

target_compile_definitions(tarnwick_http PUBLIC BOOST_ASIO_NO_DEPRECATED)
target_link_libraries(tarnwick_platform PUBLIC nlohmann_json::nlohmann_json fmt::fmt Threads::Threads PkgConfig::LIBZIP
  PRIVATE tarnwick_web OpenSSL::Crypto PNG::PNG JPEG::JPEG GIF::GIF PkgConfig::WEBP ICU::uc ICU::i18n)
target_link_libraries(tarnwick_http PUBLIC Boost::headers)
target_link_libraries(tarnwick_store PUBLIC SQLiteCpp)
target_link_libraries(tarnwick_pub PUBLIC PkgConfig::RE2)
target_link_libraries(tarnwick_api PRIVATE crypt)
target_include_directories(tarnwick_web PRIVATE ${TARNWICK_ROOM_INCLUDE_platform})

list(JOIN TARNWICK_ROOMS_VISIBLE "|" TARNWICK_ROOMS_VISIBLE)

# Everything the program links, for the tests, benchmarks and fuzz targets.
add_library(tarnwick_core INTERFACE)
target_link_libraries(tarnwick_core INTERFACE tarnwick_pages tarnwick_api)

# The link checks: each room whole, with the rooms below it only. Clang's fuzz builds
# leave them out; their coverage hooks come with the fuzzer's own main.
if(NOT TARNWICK_FUZZ)
  foreach(room IN LISTS TARNWICK_ROOMS)
    add_executable(layer_${room} ${CMAKE_SOURCE_DIR}/cmake/layer_main.cpp)
    target_link_libraries(layer_${room} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tarnwick_${room}>")
  endforeach()
endif()
