# Helpers that keep one folder one target: every subsystem folder under src/
# becomes one static library of the files it holds, and every folder under
# tests/ one GoogleTest program.

set(XRSM_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

function(xrsm_warnings target)
  target_compile_options(${target} PRIVATE ${XRSM_WARNINGS})
endfunction()

# xrsm_subsystem(NAME <name> [DEPS <targets...>] [EXCLUDE <files...>] [INCLUDES <dirs...>])
# Builds xrsm_<name> from every .cpp in the current folder.
function(xrsm_subsystem)
  cmake_parse_arguments(ARG "" "NAME" "DEPS;EXCLUDE;INCLUDES" ${ARGN})
  if(NOT ARG_INCLUDES)
    set(ARG_INCLUDES "${CMAKE_SOURCE_DIR}/src" "${CMAKE_SOURCE_DIR}/include")
  endif()
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(excluded ${ARG_EXCLUDE})
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  set(target xrsm_${ARG_NAME})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${ARG_INCLUDES})
    target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    xrsm_warnings(${target})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${ARG_INCLUDES})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# xrsm_test_area(NAME <area> LIBS <targets...>)
# Builds test_<area> from every .cpp in the folder tests/<area>/ and
# registers each of its tests with CTest.
function(xrsm_test_area)
  cmake_parse_arguments(ARG "" "NAME" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${ARG_NAME}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target test_${ARG_NAME})
  add_executable(${target} ${sources})
  xrsm_warnings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    XRSM_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
    XRSM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    XRSM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
