# Shared compile settings and helpers for every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(CMAKE_CXX_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
  set(CMAKE_C_COMPILER_LAUNCHER "${CCACHE_PROGRAM}")
endif()

add_library(quelt_warnings INTERFACE)
target_compile_options(quelt_warnings INTERFACE -Wall -Wextra)
if(QUELT_WERROR)
  target_compile_options(quelt_warnings INTERFACE -Werror)
endif()

if(QUELT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Tests start the host hundreds of times; a position-dependent link spares
  # each start millions of load-time relocations. Shipped builds keep PIE.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()

set(QUELT_VERSION "${PROJECT_VERSION}")

# quelt_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# A static library whose headers are included from the repository's src/ or proto/ root.
function(quelt_library name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_link_libraries(${name} PUBLIC ${Q_DEPS} PRIVATE quelt_warnings ${Q_PRIVATE_DEPS})
endfunction()

# quelt_test(name SOURCES ... DEPS ...): one GoogleTest executable, its cases registered with CTest.
function(quelt_test name)
  if(NOT QUELT_TESTS)
    return()
  endif()
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gtest_main GTest::gmock quelt_warnings)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QUELT_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUELT_BINARY_DIR=${PROJECT_BINARY_DIR}")
endfunction()

# quelt_fuzz(name SOURCES ... DEPS ...): a libFuzzer target.
function(quelt_fuzz name)
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE ${Q_DEPS})
endfunction()

if(QUELT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUELT_FUZZ needs clang (CXX=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Tests start the host hundreds of times; a position-dependent link spares
  # each start millions of load-time relocations. Shipped builds keep PIE.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
endif()
