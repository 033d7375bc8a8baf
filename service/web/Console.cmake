# The console's files, built into kovrad as byte arrays that web/Console.cpp serves: a change
# to any of them rebuilds kovrad, and nothing is read from disk at run time. Every file the page
# loads is listed here, and only these are served; index.html is the page at GET /.
set(_console_files index.html console.css console.js i18n.js lang-en.js lang-uk.js util.js state.js api.js printers.js
  requests.js schema.js receipt.js fields.js forms.js journal.js tape.js sim.js live.js)

set(_console ${CMAKE_CURRENT_SOURCE_DIR}/web/Console.cpp ${CMAKE_CURRENT_BINARY_DIR}/web/ConsoleFiles.cpp)
set(_console_decls "")
set(_console_table "")
list(LENGTH _console_files _console_count)
set(_n 0)
foreach(_file ${_console_files})
  set(_name kConsoleFile${_n})
  set(_in ${CMAKE_CURRENT_SOURCE_DIR}/web/${_file})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/web/${_file}.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_in} -DOUTPUT=${_out} -DNAME=${_name}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed-bytes.cmake
    DEPENDS ${_in} ${PROJECT_SOURCE_DIR}/cmake/embed-bytes.cmake
    COMMENT "Embedding the console's ${_file}")
  list(APPEND _console ${_out})
  string(APPEND _console_decls "extern const unsigned char ${_name}[];\nextern const size_t ${_name}Size;\n")
  string(APPEND _console_table "    {\"${_file}\", kovra::${_name}, &kovra::${_name}Size},\n")
  math(EXPR _n "${_n} + 1")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/web/ConsoleFiles.cpp CONTENT
"// Generated from the list in service/web/Console.cmake; do not edit.
#include \"${CMAKE_CURRENT_SOURCE_DIR}/web/ConsoleFiles.h\"

namespace kovra {
${_console_decls}}  // namespace kovra

namespace kovrad {
extern const TConsoleFile kConsoleFiles[] = {
${_console_table}};
extern const size_t kConsoleFileCount = ${_console_count};
}  // namespace kovrad
")
