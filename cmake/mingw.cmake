# What the two MinGW-w64 toolchain files share; each sets KOVRA_MINGW_PREFIX, the processor and
# _kovra_wine_bits first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KOVRA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KOVRA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KOVRA_MINGW_PREFIX}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KOVRA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# No MinGW runtime DLL on a point-of-sale machine or in the test prefix.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Windows test programs run under Wine, in the suite's own prefix of their bitness
# (tests/win/wine-env.sh) and Cyrillic locale.
set(CMAKE_CROSSCOMPILING_EMULATOR env KOVRA_WINE_BITS=${_kovra_wine_bits}
    ${CMAKE_CURRENT_LIST_DIR}/../tests/win/wine-run.sh)
