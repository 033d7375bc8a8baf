# Writes the bytes of INPUT as a C++ array to OUTPUT: the linked-in message table, and the web
# console's files. NAME names the array (default kMsgsResource); its size is NAME followed by
# "Size". A 0 byte follows the data and is not counted.
if(NOT DEFINED NAME)
  set(NAME kMsgsResource)
endif()
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _count "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
get_filename_component(_from ${INPUT} NAME)
file(WRITE ${OUTPUT}
"// Generated from ${_from}; do not edit.\n"
"#include <cstddef>\n"
"namespace kovra {\n"
"extern const unsigned char ${NAME}[] = {${_bytes} 0};\n"
"extern const size_t ${NAME}Size = ${_count};\n"
"}\n")
