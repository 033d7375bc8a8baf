# 64-bit Windows with MinGW-w64; the test programs run under 64-bit Wine, in a prefix of their own.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KOVRA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# No MinGW runtime DLL on a point-of-sale machine or in the test prefix.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# KOVRA_WINE_BITS picks the 64-bit prefix and Wine's 64-bit side (tests/win/wine-env.sh).
set(CMAKE_CROSSCOMPILING_EMULATOR env KOVRA_WINE_BITS=64 ${CMAKE_CURRENT_LIST_DIR}/../tests/win/wine-run.sh)
