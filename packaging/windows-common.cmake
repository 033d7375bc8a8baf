# What the Windows packaging scripts (windows-zip.cmake, windows-installer.cmake) share.

# Each of the variables named must be given; each becomes an absolute path.
function(kovra_require_paths who)
  foreach(_var ${ARGN})
    if(NOT ${_var})
      message(FATAL_ERROR "${who}: ${_var} not given")
    endif()
    get_filename_component(_path "${${_var}}" ABSOLUTE)
    set(${_var} "${_path}" PARENT_SCOPE)
  endforeach()
endfunction()

# A value of a configured build's cache, or empty.
function(kovra_cache_value build name out)
  file(STRINGS "${build}/CMakeCache.txt" _line REGEX "^${name}:")
  string(REGEX REPLACE "^[^=]*=" "" _value "${_line}")
  set(${out} "${_value}" PARENT_SCOPE)
endfunction()

# The build installed (stripped) under prefix.
function(kovra_install_build who build prefix)
  execute_process(COMMAND ${CMAKE_COMMAND} --install "${build}" --prefix "${prefix}" --strip
                  OUTPUT_QUIET RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${who}: cmake --install ${build} failed")
  endif()
endfunction()
