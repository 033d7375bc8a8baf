# 64-bit Windows with MinGW-w64; the test programs run under 64-bit Wine, in a prefix of their own.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOVRA_MINGW_PREFIX x86_64-w64-mingw32)
set(_kovra_wine_bits 64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
