# Makes the installer of one Windows build with NSIS: the build installed into a stage, the
# Windows README, docs and examples beside it, and the configuration's commented example
# turned into the lines that write it (with the port and the address given at install).
#
#   cmake -DBUILD=build/win32 -DOUTPUT_DIR=build/packages -P packaging/windows-installer.cmake
include(${CMAKE_CURRENT_LIST_DIR}/windows-common.cmake)
kovra_require_paths(windows-installer.cmake BUILD OUTPUT_DIR)
find_program(MAKENSIS makensis)
if(NOT MAKENSIS)
  message(FATAL_ERROR "windows-installer.cmake: makensis not found (scripts/setup installs nsis)")
endif()
kovra_cache_value("${BUILD}" CMAKE_PROJECT_VERSION VERSION)
kovra_cache_value("${BUILD}" KOVRA_WINE_BITS BITS)
if(NOT VERSION OR NOT BITS)
  message(FATAL_ERROR "windows-installer.cmake: ${BUILD} is not a configured Windows build")
endif()

set(_stage "${OUTPUT_DIR}/kovrat5-${VERSION}-win${BITS}-setup.stage")
file(REMOVE_RECURSE "${_stage}")
kovra_install_build(windows-installer.cmake "${BUILD}" "${_stage}/install")
set(_tree "${_stage}/tree")
file(COPY "${_stage}/install/bin" DESTINATION "${_tree}")
file(GLOB _docs "${_stage}/install/share/doc/kovrat5/*.md"
     "${_stage}/install/share/doc/kovrat5/openapi.json")
file(COPY ${_docs} DESTINATION "${_tree}/docs")
file(COPY "${_stage}/install/share/doc/kovrat5/examples" DESTINATION "${_tree}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/windows/README.txt.in" "${_tree}/README.txt" @ONLY
               NEWLINE_STYLE CRLF)

# One FileWrite per line of the example: NSIS's $ and " escaped, the settings its variables.
# (Read whole: as a CMake list its lines would not split inside [ ].)
file(READ "${CMAKE_CURRENT_LIST_DIR}/windows/kovrad.json.in" _config)
string(REPLACE "$" "$$" _config "${_config}")
string(REPLACE "\"" "$\\\"" _config "${_config}")
string(REPLACE "@LISTEN@" "$Listen" _config "${_config}")
string(REPLACE "@PRINTER@" "$R9" _config "${_config}")
string(REGEX REPLACE "\n$" "" _config "${_config}")
string(REPLACE "\n" "$\\r$\\n\"\nFileWrite $0 \"" _config "${_config}")
set(_nsh "FileWrite $0 \"${_config}$\\r$\\n\"\n")
file(WRITE "${_stage}/config.nsh" "${_nsh}")

set(_out "${OUTPUT_DIR}/kovrat5-${VERSION}-win${BITS}-setup.exe")
execute_process(COMMAND ${MAKENSIS} -V2 -DBITS=${BITS} -DVERSION=${VERSION} "-DSTAGE=${_tree}"
                        "-DCONFIG=${_stage}/config.nsh" "-DOUTFILE=${_out}"
                        "${CMAKE_CURRENT_LIST_DIR}/windows/kovrad.nsi"
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "windows-installer.cmake: makensis failed for ${BUILD}")
endif()
file(REMOVE_RECURSE "${_stage}")
message(STATUS "Windows installer: ${_out}")
