# Notification templates are read from the module's own folder: the folder
# of libxrsm.so, or of the test program for unit tests that link the core.
# The build copies the example templates and the test templates into each
# such folder, so that a host test, a unit test and the demo find them by
# their bare file names. The two source folders share one namespace of
# names: a name in both is a configuration error, not a silent override.

set(XRSM_TEMPLATE_SOURCE_DIRS
  "${CMAKE_SOURCE_DIR}/examples/templates"
  "${CMAKE_SOURCE_DIR}/tests/data/templates")

# xrsm_template_target(NAME <target> DESTINATIONS <folders...>)
# Defines <target>, which keeps a copy of every template in each folder.
function(xrsm_template_target)
  cmake_parse_arguments(ARG "" "NAME" "DESTINATIONS" ${ARGN})
  set(outputs)
  set(seen)
  foreach(source_dir IN LISTS XRSM_TEMPLATE_SOURCE_DIRS)
    file(GLOB files CONFIGURE_DEPENDS "${source_dir}/*")
    foreach(file IN LISTS files)
      if(IS_DIRECTORY "${file}")
        continue()
      endif()
      get_filename_component(name "${file}" NAME)
      if(name IN_LIST seen)
        message(FATAL_ERROR "template ${name} exists in more than one of: ${XRSM_TEMPLATE_SOURCE_DIRS}")
      endif()
      list(APPEND seen "${name}")
      foreach(destination IN LISTS ARG_DESTINATIONS)
        set(output "${destination}/${name}")
        add_custom_command(OUTPUT "${output}"
          COMMAND ${CMAKE_COMMAND} -E make_directory "${destination}"
          COMMAND ${CMAKE_COMMAND} -E copy_if_different "${file}" "${output}"
          DEPENDS "${file}"
          COMMENT "Template ${name} -> ${destination}"
          VERBATIM)
        list(APPEND outputs "${output}")
      endforeach()
    endforeach()
  endforeach()
  add_custom_target(${ARG_NAME} ALL DEPENDS ${outputs})
endfunction()
