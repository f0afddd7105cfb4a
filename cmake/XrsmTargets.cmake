# Helpers that keep one folder one target: every subsystem folder under src/
# becomes one static library of the files it names, and every folder under
# tests/ one GoogleTest program.

set(XRSM_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)

function(xrsm_warnings target)
  target_compile_options(${target} PRIVATE ${XRSM_WARNINGS})
endfunction()

# xrsm_subsystem(NAME <name> [SOURCES <files...>] [DEPS <targets...>])
# Builds the static library xrsm_<name> from the files it lists. Its
# headers are reached as "<name>/..." through a folder of the build that
# links to this one source folder, so a target sees the public ABI, its own
# headers and those of the libraries it links, and nothing else: an include
# of a higher layer does not build.
function(xrsm_subsystem)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;DEPS" ${ARGN})
  set(target xrsm_${ARG_NAME})
  set(root "${CMAKE_BINARY_DIR}/layers/${ARG_NAME}")
  file(MAKE_DIRECTORY "${root}")
  file(CREATE_LINK "${CMAKE_CURRENT_SOURCE_DIR}" "${root}/${ARG_NAME}" SYMBOLIC)
  if(ARG_SOURCES)
    add_library(${target} STATIC ${ARG_SOURCES})
    target_include_directories(${target} PUBLIC "${root}" "${CMAKE_SOURCE_DIR}/include")
    target_compile_options(${target} PRIVATE -fvisibility=hidden -fvisibility-inlines-hidden)
    xrsm_warnings(${target})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE "${root}" "${CMAKE_SOURCE_DIR}/include")
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# xrsm_test_area(NAME <area> LIBS <targets...>)
# Builds test_<area> from every .cpp in the folder tests/<area>/ into
# build/tests/, beside the templates the tests load (xrsm_test_templates),
# and registers each of its tests with CTest.
function(xrsm_test_area)
  cmake_parse_arguments(ARG "" "NAME" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/tests/${ARG_NAME}/*.cpp")
  if(NOT sources)
    return()
  endif()
  set(target test_${ARG_NAME})
  add_executable(${target} ${sources})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  add_dependencies(${target} xrsm_test_templates)
  xrsm_warnings(${target})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_definitions(${target} PRIVATE
    XRSM_TEST_DATA="${CMAKE_SOURCE_DIR}/tests/data"
    XRSM_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    XRSM_BINARY_DIR="${CMAKE_BINARY_DIR}")
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
