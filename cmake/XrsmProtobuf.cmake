# The Protocol Buffers lite runtime, built from source with position-
# independent code so that it links statically and privately into
# libxrsm.so: the library shutdown at XrsmExit must touch only the
# module's own copy, never a host's.

if(NOT EXISTS "${XRSM_PROTOBUF_SOURCE_DIR}/src/google/protobuf/message_lite.h")
  message(FATAL_ERROR "Protocol Buffers source not found in ${XRSM_PROTOBUF_SOURCE_DIR}; run scripts/deps.sh (make deps)")
endif()

set(protobuf_BUILD_TESTS OFF CACHE BOOL "" FORCE)
set(protobuf_BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
set(protobuf_BUILD_PROTOC_BINARIES OFF CACHE BOOL "" FORCE)
set(protobuf_BUILD_LIBPROTOC OFF CACHE BOOL "" FORCE)
set(protobuf_WITH_ZLIB OFF CACHE BOOL "" FORCE)
set(protobuf_INSTALL OFF CACHE BOOL "" FORCE)
set(protobuf_BUILD_EXAMPLES OFF CACHE BOOL "" FORCE)
set(protobuf_BUILD_CONFORMANCE OFF CACHE BOOL "" FORCE)
set(protobuf_DISABLE_RTTI OFF CACHE BOOL "" FORCE)
set(_xrsm_saved_testing ${BUILD_TESTING})
set(BUILD_TESTING OFF)
add_subdirectory("${XRSM_PROTOBUF_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_protobuf" EXCLUDE_FROM_ALL SYSTEM)
set(BUILD_TESTING ${_xrsm_saved_testing})
target_compile_options(libprotobuf-lite PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden -w)

find_program(XRSM_PROTOC protoc REQUIRED)
