# Writes the bytes of INPUT as a C++ array to OUTPUT (the linked-in message table).
file(READ ${INPUT} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _count "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE ${OUTPUT}
"// Generated from the message table file; do not edit.\n"
"#include <cstddef>\n"
"namespace kovra {\n"
"extern const unsigned char kMsgsResource[] = {${_bytes} 0};\n"
"extern const size_t kMsgsResourceSize = ${_count};\n"
"}\n")
