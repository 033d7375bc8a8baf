# The console's files, built into kovrad as byte arrays that web/Console.cpp serves: a change
# to any of them rebuilds kovrad, and nothing is read from disk at run time.
set(_console ${CMAKE_CURRENT_SOURCE_DIR}/web/Console.cpp)
foreach(_file_and_name index.html=kConsoleHtml console.css=kConsoleCss console.js=kConsoleJs)
  string(REPLACE "=" ";" _file_and_name ${_file_and_name})
  list(GET _file_and_name 0 _file)
  list(GET _file_and_name 1 _name)
  set(_in ${CMAKE_CURRENT_SOURCE_DIR}/web/${_file})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/web/${_file}.cpp)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_in} -DOUTPUT=${_out} -DNAME=${_name}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed-bytes.cmake
    DEPENDS ${_in} ${PROJECT_SOURCE_DIR}/cmake/embed-bytes.cmake
    COMMENT "Embedding the console's ${_file}")
  list(APPEND _console ${_out})
endforeach()
