# Every library the project uses from outside, found once for Linux and both MinGW builds.
# Each comes out as a target of the same name on every system:
#   pugixml::pugixml  compiled in from its Debian sources, so that the DLL and the .so carry
#                     their own copy and a host needs nothing else
#   kovra::sqlite     the system's SQLite on Linux; Debian's amalgamation compiled in on Windows
#   kovra::httplib    header-only cpp-httplib, from its Debian source package
#   kovra::json       header-only nlohmann-json
#   GTest::gtest_main the system package on Linux, compiled from its sources for Windows
# The source packages are unpacked by scripts/setup under KOVRA_DEPS_DIR.
set(KOVRA_DEPS_DIR /usr/local/src/kovrat5-deps CACHE PATH "Unpacked source packages")

# The one folder of a source package matching `pattern`, checked for `file`.
function(kovra_find_source var pattern file what)
  file(GLOB _dirs ${KOVRA_DEPS_DIR}/${pattern})
  set(${var} "${_dirs}" CACHE PATH "${what}")
  if(NOT EXISTS "${${var}}/${file}")
    message(FATAL_ERROR "${what} not found under ${KOVRA_DEPS_DIR}; run scripts/setup")
  endif()
endfunction()

# ---- pugixml
kovra_find_source(PUGIXML_SOURCE_DIR "pugixml-*/src" pugixml.cpp "pugixml sources (src folder)")
add_library(pugixml STATIC ${PUGIXML_SOURCE_DIR}/pugixml.cpp)
target_include_directories(pugixml SYSTEM PUBLIC ${PUGIXML_SOURCE_DIR})
set_target_properties(pugixml PROPERTIES CXX_VISIBILITY_PRESET hidden)
add_library(pugixml::pugixml ALIAS pugixml)

# ---- SQLite
if(WIN32)
  kovra_find_source(SQLITE_AMALGAMATION_DIR "sqlite3-amalgamation-*" sqlite3.c
                    "the SQLite amalgamation (sqlite3.c and sqlite3.h)")
  add_library(kovra_sqlite STATIC EXCLUDE_FROM_ALL ${SQLITE_AMALGAMATION_DIR}/sqlite3.c)
  target_include_directories(kovra_sqlite SYSTEM PUBLIC ${SQLITE_AMALGAMATION_DIR})
  target_compile_definitions(kovra_sqlite PRIVATE SQLITE_THREADSAFE=1 SQLITE_OMIT_LOAD_EXTENSION)
  target_compile_options(kovra_sqlite PRIVATE -w)
  add_library(kovra::sqlite ALIAS kovra_sqlite)
else()
  find_package(SQLite3 REQUIRED)
  add_library(kovra::sqlite ALIAS SQLite::SQLite3)
endif()

# ---- cpp-httplib
kovra_find_source(HTTPLIB_SOURCE_DIR "cpp-httplib-*" httplib.h
                  "header-only cpp-httplib (its source package)")
add_library(kovra_httplib INTERFACE)
target_include_directories(kovra_httplib SYSTEM INTERFACE ${HTTPLIB_SOURCE_DIR})
add_library(kovra::httplib ALIAS kovra_httplib)

# ---- nlohmann-json: the Debian package's headers, seen through a folder of their own, since
# the Windows build must not see the rest of /usr/include.
find_path(KOVRA_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          REQUIRED)
set(_json_include ${CMAKE_BINARY_DIR}/deps-include)
if(NOT EXISTS ${_json_include}/nlohmann)
  file(MAKE_DIRECTORY ${_json_include})
  file(CREATE_LINK ${KOVRA_JSON_INCLUDE}/nlohmann ${_json_include}/nlohmann SYMBOLIC)
endif()
add_library(kovra_json INTERFACE)
target_include_directories(kovra_json SYSTEM INTERFACE ${_json_include})
add_library(kovra::json ALIAS kovra_json)

# ---- GoogleTest
if(KOVRA_TESTS)
  if(WIN32)
    set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # Newer googletest sources name their targets GTest:: themselves.
    if(NOT TARGET GTest::gtest_main)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
    include(GoogleTest)
  endif()
endif()

# A GoogleTest program of a library's own tests/ folder, registered with CTest: on Linux each
# test on its own, under Wine (Windows builds) the program as one test.
function(kovra_add_gtest target)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE GTest::gtest_main)
  if(WIN32)
    add_test(NAME ${target} COMMAND ${target})
    set_tests_properties(${target} PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 120)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
