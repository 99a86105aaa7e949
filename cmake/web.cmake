# The front-end files are embedded into the executable. Until web/ holds a build
# pipeline, the table is empty.
set(TARNWICK_WEB_GEN ${CMAKE_BINARY_DIR}/generated/web_files.cpp)
file(WRITE ${TARNWICK_WEB_GEN}.tmp "#include \"platform/embedded.h\"\nnamespace embedded {\nstd::span<const File> Files() { return {}; }\n}\n")
file(COPY_FILE ${TARNWICK_WEB_GEN}.tmp ${TARNWICK_WEB_GEN} ONLY_IF_DIFFERENT)
set(TARNWICK_WEB_SOURCES ${TARNWICK_WEB_GEN})
set(TARNWICK_WEB_DEPENDS "")
