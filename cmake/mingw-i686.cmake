# 32-bit Windows with MinGW-w64; the test programs run under Wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(KOVRA_MINGW_PREFIX i686-w64-mingw32)
set(_kovra_wine_bits 32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
