# The Protocol Buffers runtime, built from source with position-independent
# code so that it links statically and privately into libxrsm.so: its
# global shutdown, when the library unloads, touches only the module's own
# copy, never a host's. The feedback schemas are generated for speed
# (optimize_for = SPEED), which needs the full runtime rather than the lite
# one; the generated code must come from a protoc of exactly the runtime's
# version.

if(NOT EXISTS "${XRSM_PROTOBUF_SOURCE_DIR}/src/google/protobuf/message.h")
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
target_compile_options(libprotobuf PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden -w)

# The runtime's version, as its own build reads it.
file(STRINGS "${XRSM_PROTOBUF_SOURCE_DIR}/configure.ac" _xrsm_protobuf_init LIMIT_COUNT 1 REGEX "^AC_INIT")
string(REGEX REPLACE "^AC_INIT\\(\\[[^]]+\\],\\[([^]]+)\\].*$" "\\1" XRSM_PROTOBUF_RUNTIME_VERSION "${_xrsm_protobuf_init}")

find_program(XRSM_PROTOC protoc REQUIRED)
execute_process(COMMAND "${XRSM_PROTOC}" --version OUTPUT_VARIABLE _xrsm_protoc_version
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "^libprotoc " "" _xrsm_protoc_version "${_xrsm_protoc_version}")
if(NOT _xrsm_protoc_version STREQUAL XRSM_PROTOBUF_RUNTIME_VERSION)
  message(FATAL_ERROR "${XRSM_PROTOC} is version ${_xrsm_protoc_version}, the runtime source in "
                      "${XRSM_PROTOBUF_SOURCE_DIR} is ${XRSM_PROTOBUF_RUNTIME_VERSION}; run scripts/deps.sh (make deps)")
endif()

# xrsm_protobuf_cpp(<out sources var> <out headers var> <output folder> <proto files...>)
# Generates the C++ code of each schema (named relative to the current
# source folder) into <output folder> at build time.
function(xrsm_protobuf_cpp out_sources out_headers output_dir)
  file(MAKE_DIRECTORY "${output_dir}")
  set(sources)
  set(headers)
  foreach(proto IN LISTS ARGN)
    get_filename_component(stem "${proto}" NAME_WE)
    set(source "${output_dir}/${stem}.pb.cc")
    set(header "${output_dir}/${stem}.pb.h")
    add_custom_command(
      OUTPUT "${source}" "${header}"
      COMMAND "${XRSM_PROTOC}" --cpp_out "${output_dir}" -I "${CMAKE_CURRENT_SOURCE_DIR}"
              "${CMAKE_CURRENT_SOURCE_DIR}/${proto}"
      DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${proto}" "${XRSM_PROTOC}"
      COMMENT "Generating the C++ code of ${proto}"
      VERBATIM)
    list(APPEND sources "${source}")
    list(APPEND headers "${header}")
  endforeach()
  set(${out_sources} "${sources}" PARENT_SCOPE)
  set(${out_headers} "${headers}" PARENT_SCOPE)
endfunction()
