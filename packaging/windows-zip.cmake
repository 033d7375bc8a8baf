# Makes build/packages/kovrat5-<version>-windows.zip from the installed 32-bit and 64-bit
# builds: the DLLs, import libraries, .def files and tools of each in win32/ and win64/, the
# header, the docs, the examples and the README for Windows.
#
#   cmake -DWIN32_BUILD=build/win32 -DWIN64_BUILD=build/win64 -DOUTPUT_DIR=build/packages \
#         -P packaging/windows-zip.cmake
include(${CMAKE_CURRENT_LIST_DIR}/windows-common.cmake)
kovra_require_paths(windows-zip.cmake WIN32_BUILD WIN64_BUILD OUTPUT_DIR)

kovra_cache_value("${WIN32_BUILD}" CMAKE_PROJECT_VERSION VERSION)
if(NOT VERSION)
  message(FATAL_ERROR "windows-zip.cmake: ${WIN32_BUILD} is not configured")
endif()
set(_name kovrat5-${VERSION}-windows)
set(_stage "${OUTPUT_DIR}/${_name}.stage")
set(_root "${_stage}/${_name}")
file(REMOVE_RECURSE "${_stage}")

foreach(_bits 32 64)
  set(_installed "${_stage}/install${_bits}")
  kovra_install_build(windows-zip.cmake "${WIN${_bits}_BUILD}" "${_installed}")
  file(GLOB _files "${_installed}/bin/*" "${_installed}/lib/*")
  file(COPY ${_files} DESTINATION "${_root}/win${_bits}")
endforeach()
file(COPY "${_stage}/install32/include/kovrat5.h" DESTINATION "${_root}/include")
file(GLOB _docs "${_stage}/install32/share/doc/kovrat5/*.md"
     "${_stage}/install32/share/doc/kovrat5/openapi.json")
file(COPY ${_docs} DESTINATION "${_root}/docs")
file(COPY "${_stage}/install32/share/doc/kovrat5/examples" DESTINATION "${_root}")

foreach(_dll KOVRAT5.dll ufrctl.exe kovrad.exe libKOVRAT5.dll.a KOVRAT5.def)
  foreach(_bits 32 64)
    if(NOT EXISTS "${_root}/win${_bits}/${_dll}")
      message(FATAL_ERROR "windows-zip.cmake: win${_bits}/${_dll} was not installed")
    endif()
  endforeach()
endforeach()

configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in" "${_root}/README.txt" @ONLY
               NEWLINE_STYLE CRLF)

set(_zip "${OUTPUT_DIR}/${_name}.zip")
file(REMOVE "${_zip}")
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf "${_zip}" --format=zip "${_name}"
                WORKING_DIRECTORY "${_stage}" RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "windows-zip.cmake: cannot write ${_zip}")
endif()
file(REMOVE_RECURSE "${_stage}")
message(STATUS "Windows zip: ${_zip}")
