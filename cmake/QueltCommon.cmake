# Shared compile settings and helpers for every target of the project.

find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  # Files built on a precompiled header are cached only with these
  # allowances; "<pch>.sum" stands for the header in their hash
  # (cmake/pch/launcher.sh writes it).
  set(launcher env CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
               CCACHE_PCH_EXTSUM=true ${CCACHE_PROGRAM})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${launcher})
  set(CMAKE_C_COMPILER_LAUNCHER ${launcher})
endif()

# Static libraries as thin archives: they name their object files instead of
# copying them, which halves what a build writes to disk.
foreach(lang C CXX)
  set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()

# lld links the test programs several times faster than the default linker.
option(QUELT_LLD "Link with lld when it is installed" ON)
find_program(QUELT_LLD_PROGRAM ld.lld)
if(QUELT_LLD AND QUELT_LLD_PROGRAM)
  add_link_options(-fuse-ld=lld)
  # The static initializers and the cold paths each in one place, as GNU ld
  # puts them: spread among the rest, every one of a library's ~180
  # initializers faulted in 64 KiB of text of its own at start, which an
  # idle host then kept resident.
  add_link_options(-Wl,-z,keep-text-section-prefix)
  # The output written with write() rather than through a mapping of the
  # file, which faults in every page: the same program, with a third of the
  # system time (a 750 MB sanitized test program 4 s against 12).
  add_link_options(-Wl,--no-mmap-output-file)
endif()

# Asio's templates change with this macro, so every file must agree on it:
# a program whose files disagree links two bodies of one handler template and
# may run an allocation hook that returns null.
add_compile_definitions(BOOST_ASIO_NO_DEPRECATED)
# Some libraries' flags ask for -pthread; every file gets it, so that all
# share one precompiled header (and one view of the thread macros).
add_compile_options(-pthread)

add_library(quelt_warnings INTERFACE)
target_compile_options(quelt_warnings INTERFACE -Wall -Wextra)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # g++ 12's false alarms, which the clang tree (warnings as errors) checks
  # soundly: a designated initializer that leaves members to their defaults
  # (clang still warns on a positional one), a coroutine frame's sized
  # delete against its new, and flow guesses inside std::optional and
  # char_traits at -O2 (clang's -Wuninitialized and the sanitizers stand).
  target_compile_options(quelt_warnings INTERFACE -Wno-missing-field-initializers -Wno-mismatched-new-delete
                                                  -Wno-maybe-uninitialized)
endif()
if(QUELT_WERROR)
  target_compile_options(quelt_warnings INTERFACE -Werror)
endif()

if(QUELT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # clang 14's function-type check cannot place its prologue data in split
    # coroutines ("Cannot represent a difference across sections"); g++ has
    # no such check, so both compilers check the same.
    add_compile_options(-fno-sanitize=function)
  endif()
  add_link_options(-fsanitize=address,undefined)
  # Tests start the host hundreds of times; a position-dependent link spares
  # each start millions of load-time relocations. Shipped builds keep PIE.
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -no-pie")
else()
  # What the programs never call stays out of them: less code for a running
  # host to map and page in (the sanitizer tree keeps its compile cache).
  add_compile_options(-ffunction-sections -fdata-sections)
  add_link_options(-Wl,--gc-sections)
endif()

set(QUELT_VERSION "${PROJECT_VERSION}")

# QUELT_UNOPTIMISED: flags, after the build type's, for the files a build that
# optimises need not: the tests' own files and fixtures, which run little and
# compile three times as long optimised, and the libraries marked
# SLOW_TO_OPTIMISE, whose optimised compile takes minutes. The sanitizer tree
# optimises (-O1) and sets -O0 here: its hosts then start in a third of the
# time and the test run costs half the CPU. A precompiled header must match
# a file's optimisation, so those libraries compile without one.
set(QUELT_UNOPTIMISED "" CACHE STRING "Flags for the files a build need not optimise (tests, slow compiles)")

function(quelt_unoptimised target)
  if(QUELT_UNOPTIMISED)
    target_compile_options(${target} PRIVATE ${QUELT_UNOPTIMISED})
  endif()
endfunction()

# quelt_library(name SOURCES ... [DEPS ...] [PRIVATE_DEPS ...] [SLOW_TO_OPTIMISE])
# A static library whose headers are included from the repository's src/ or proto/ root.
function(quelt_library name)
  cmake_parse_arguments(Q "SLOW_TO_OPTIMISE" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${Q_SOURCES})
  target_link_libraries(${name} PUBLIC ${Q_DEPS} PRIVATE quelt_warnings ${Q_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY QUELT_LIBRARIES ${name})
  if(Q_SLOW_TO_OPTIMISE AND QUELT_UNOPTIMISED)
    quelt_unoptimised(${name})
    set_property(TARGET ${name} PROPERTY QUELT_NO_PCH ON)
  endif()
endfunction()

# quelt_test(name SOURCES ... DEPS ...): GoogleTest cases registered with
# CTest (as Suite.Case). The files compile as the object library `name`, so a
# folder may still add include folders, definitions or dependencies to it;
# they run in one program per group, linked once at the end of the
# configuration: every link pulls most of the project's static libraries, and
# a few large links cost far less than one per test. QUELT_TEST_GROUPING:
#   layer    one program per line of scripts/layers.txt (src/, proto/), one
#            for tests/ (quelt_tests_e2e) and one per other top folder:
#            quelt_tests_<first folder>
#   folder   one program per source folder
#   program  one program per quelt_test, named after it
# A test's helpers stay in an anonymous namespace: a program holds many files.
set(QUELT_TEST_GROUPING layer CACHE STRING "Test programs: one per layer, folder or quelt_test")
set_property(CACHE QUELT_TEST_GROUPING PROPERTY STRINGS layer folder program)
# QUELT_TEST_RUN: what CTest runs as one test, in a process of its own:
#   case   each case, named Suite.Case
#   suite  each suite's cases together, named Suite.* (the test command's
#          tree): a sanitized program's start and its leak check at exit
#          scan every global it holds, which cost more than most cases
set(QUELT_TEST_RUN case CACHE STRING "CTest's unit: each test case or each test suite in a process")
set_property(CACHE QUELT_TEST_RUN PROPERTY STRINGS case suite)
# The files of one quelt_test compile as a few units (8 files each): they
# share most headers and templates, which then parse and generate once. Their
# anonymous namespaces meet, so two files of one test never define one name.
option(QUELT_TEST_UNITY "Compile the files of each quelt_test together" ON)

function(quelt_test name)
  if(NOT QUELT_TESTS)
    return()
  endif()
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY QUELT_TEST_PROGRAMS ${name})
  if(QUELT_TEST_GROUPING STREQUAL "program")
    add_executable(${name} ${Q_SOURCES})
    target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest quelt_test_main GTest::gmock quelt_warnings)
    quelt_unoptimised(${name})
    quelt_test_discover(${name})
    return()
  endif()
  if(QUELT_TEST_UNITY)
    quelt_test_units(Q_SOURCES ${name} ${Q_SOURCES})
  endif()
  add_library(${name} OBJECT ${Q_SOURCES})
  target_link_libraries(${name} PRIVATE ${Q_DEPS} GTest::gtest GTest::gmock quelt_warnings)
  quelt_unoptimised(${name})
  quelt_test_group(group)
  get_property(groups GLOBAL PROPERTY QUELT_TEST_GROUPS)
  if(NOT groups)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL quelt_test_link_groups)
  endif()
  if(NOT group IN_LIST groups)
    set_property(GLOBAL APPEND PROPERTY QUELT_TEST_GROUPS ${group})
  endif()
  set_property(GLOBAL APPEND PROPERTY QUELT_TEST_GROUP_${group} ${name})
endfunction()

# Sets `out` to the files that compile for `name`'s sources: its C++ files,
# 8 to a unit that includes them by a path relative to the unit (CMake's own
# unity files name them absolutely, which a second checkout would not find in
# the compile cache); anything else as it is.
function(quelt_test_units out name)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_units)
  set(units "")
  set(rest "")
  set(batch "")
  set(count 0)
  foreach(source ${ARGN})
    get_filename_component(path ${source} ABSOLUTE)
    if(NOT path MATCHES "\\.cc$")
      list(APPEND rest ${source})
      continue()
    endif()
    file(RELATIVE_PATH rel ${dir} ${path})
    string(APPEND batch "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    if(count EQUAL 8)
      list(LENGTH units n)
      file(CONFIGURE OUTPUT ${dir}/unit_${n}.cc CONTENT "${batch}")
      list(APPEND units ${dir}/unit_${n}.cc)
      set(batch "")
      set(count 0)
    endif()
  endforeach()
  if(count GREATER 0)
    list(LENGTH units n)
    file(CONFIGURE OUTPUT ${dir}/unit_${n}.cc CONTENT "${batch}")
    list(APPEND units ${dir}/unit_${n}.cc)
  endif()
  set(${out} ${units} ${rest} PARENT_SCOPE)
endfunction()

function(quelt_test_discover program)
  set(environment "QUELT_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUELT_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(QUELT_TEST_RUN STREQUAL "suite")
    # Listed when CTest starts, as gtest_discover_tests' PRE_TEST mode does.
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${program}_suites_include.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
         "set(program [==[$<TARGET_FILE:${program}>]==])\nset(list_file [==[${CMAKE_CURRENT_BINARY_DIR}/${program}_suites.cmake]==])\nset(environment [==[${environment}]==])\ninclude([==[${PROJECT_SOURCE_DIR}/cmake/QueltSuites.cmake]==])\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
    return()
  endif()
  gtest_discover_tests(${program} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "${environment}")
endfunction()

# Sets `out` to the program name of the tests of the current source folder.
function(quelt_test_group out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(QUELT_TEST_GROUPING STREQUAL "folder")
    string(MAKE_C_IDENTIFIER "${rel}" group)
    set(${out} quelt_tests_${group} PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "/.*" "" top "${rel}")
  set(folder "${top}")
  if(top STREQUAL "src")
    string(REGEX REPLACE "^src/([^/]*).*" "\\1" folder "${rel}")
  endif()
  get_property(layers GLOBAL PROPERTY QUELT_LAYER_HEADS)
  if(NOT layers)
    # "folder folder ... # what they hold"; the first folder names the layer.
    file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/layers.txt lines)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/scripts/layers.txt)
    foreach(line ${lines})
      string(REGEX REPLACE "#.*" "" line "${line}")
      string(STRIP "${line}" line)
      if(line STREQUAL "")
        continue()
      endif()
      string(REGEX REPLACE "[ \t]+" ";" line "${line}")
      list(GET line 0 head)
      foreach(member ${line})
        set_property(GLOBAL PROPERTY QUELT_LAYER_OF_${member} ${head})
      endforeach()
      list(APPEND layers ${head})
    endforeach()
    set_property(GLOBAL PROPERTY QUELT_LAYER_HEADS ${layers})
  endif()
  get_property(head GLOBAL PROPERTY QUELT_LAYER_OF_${folder})
  if(top STREQUAL "tests")
    set(head e2e)
  elseif(NOT head)
    string(MAKE_C_IDENTIFIER "${top}" head)
  endif()
  set(${out} quelt_tests_${head} PARENT_SCOPE)
endfunction()

# Deferred to the end of the top folder: every quelt_test exists by then,
# including those added after this file was read.
function(quelt_test_link_groups)
  get_property(groups GLOBAL PROPERTY QUELT_TEST_GROUPS)
  foreach(group ${groups})
    get_property(members GLOBAL PROPERTY QUELT_TEST_GROUP_${group})
    add_executable(${group})
    target_link_libraries(${group} PRIVATE ${members} quelt_test_main GTest::gtest)
    # Below the build folder: tests find its programs by walking up.
    set_target_properties(${group} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    quelt_test_discover(${group})
  endforeach()
endfunction()

# quelt_fuzz(name SOURCES ... DEPS ...): a libFuzzer target, built in the
# sanitizer build beside the tests; quelt_fuzz_instrument() later gives the
# libraries it links the fuzzer's coverage.
function(quelt_fuzz name)
  if(NOT QUELT_FUZZ)
    return()
  endif()
  cmake_parse_arguments(Q "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${Q_SOURCES})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${Q_DEPS})
  set_property(GLOBAL APPEND PROPERTY QUELT_FUZZ_TARGETS ${name})
endfunction()

# Adds the fuzzer's coverage to every project library a fuzz target links,
# directly or not, so the libraries compile once for tests and fuzzing alike;
# programs that are not fuzz targets get the sanitizers' empty coverage hooks.
function(quelt_fuzz_instrument)
  get_property(pending GLOBAL PROPERTY QUELT_FUZZ_TARGETS)
  set(seen "")
  while(pending)
    list(POP_FRONT pending target)
    if(NOT TARGET ${target} OR target IN_LIST seen)
      continue()
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(imported)
      continue()
    endif()
    list(APPEND seen ${target})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(deps ${target} LINK_LIBRARIES)
    endif()
    if(deps)
      foreach(dep ${deps})
        # $<LINK_ONLY:x> from PRIVATE links of static libraries.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" dep "${dep}")
        list(APPEND pending ${dep})
      endforeach()
    endif()
    if(type STREQUAL "STATIC_LIBRARY")
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endwhile()
endfunction()

if(QUELT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUELT_FUZZ needs clang (CXX=clang++)")
  endif()
  if(NOT QUELT_SANITIZE)
    message(FATAL_ERROR "QUELT_FUZZ goes with QUELT_SANITIZE: the fuzz targets share the sanitizer build")
  endif()
endif()

# Precompiled headers: the third-party headers most files include (Asio, the
# JSON and logging libraries, GoogleTest in tests) parse once per build, not
# once per file. A precompiled header serves only files compiled with its own
# flags, so there is one donor per set: libraries, libraries with the
# fuzzer's coverage, test programs. Clang only: the g++ build is the shipped
# one and compiles once.
option(QUELT_PCH "Precompile the third-party headers most files include" ON)

function(quelt_pch_donor name header)
  cmake_parse_arguments(Q "PROGRAM" "" "OPTIONS;DEPS" ${ARGN})
  if(Q_PROGRAM)
    add_executable(${name} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/donor_main.cc)
  else()
    add_library(${name} STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/pch/donor.cc)
  endif()
  target_link_libraries(${name} PRIVATE quelt_warnings ${Q_DEPS})
  target_compile_options(${name} PRIVATE ${Q_OPTIONS} "SHELL:-Xclang -fno-pch-timestamp")
  target_precompile_headers(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/pch/${header})
  set_target_properties(${name} PROPERTIES CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/pch/launcher.sh)
  # The header alone, for the targets that start from it: Ninja makes a
  # target's files wait for such a step, not for a library it depends on.
  add_custom_target(${name}_header DEPENDS ${PROJECT_BINARY_DIR}/CMakeFiles/${name}.dir/cmake_pch.hxx.pch)
endfunction()

# The target's files start from the donor's precompiled header. Plain
# -include-pch rather than CMake's own wiring: the compile cache makes this
# path relative to the checkout, so a second checkout hits the cache.
function(quelt_pch_use target donor)
  set(pch ${PROJECT_BINARY_DIR}/CMakeFiles/${donor}.dir/cmake_pch.hxx.pch)
  target_compile_options(${target} PRIVATE "SHELL:-include-pch ${pch}")
  add_dependencies(${target} ${donor} ${donor}_header)
  # Every object waits for the header, the files of a unity build by the
  # target's dependency, the others also by their own.
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  list(TRANSFORM sources PREPEND "${dir}/" REGEX "^[^/]")
  set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${pch})
endfunction()

# Called once every target exists (after quelt_fuzz_instrument).
function(quelt_pch_apply)
  if(NOT QUELT_PCH OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  quelt_pch_donor(quelt_pch_library common.h)
  if(QUELT_FUZZ)
    quelt_pch_donor(quelt_pch_fuzz common.h OPTIONS -fsanitize=fuzzer-no-link)
  endif()
  # Targets that take a library's options, its -include-pch with them,
  # without being libraries of ours.
  get_property(followers GLOBAL PROPERTY QUELT_PCH_FOLLOWERS)
  foreach(follower ${followers})
    add_dependencies(${follower} quelt_pch_library quelt_pch_library_header)
  endforeach()
  get_property(libraries GLOBAL PROPERTY QUELT_LIBRARIES)
  foreach(library ${libraries})
    get_target_property(no_pch ${library} QUELT_NO_PCH)
    if(no_pch)
      continue()
    endif()
    get_target_property(options ${library} COMPILE_OPTIONS)
    if(options AND "-fsanitize=fuzzer-no-link" IN_LIST options)
      quelt_pch_use(${library} quelt_pch_fuzz)
    else()
      quelt_pch_use(${library} quelt_pch_library)
    endif()
  endforeach()
  # The benchmarks start from the libraries' header too: as programs they
  # would compile position-independent for executables, which a precompiled
  # header must match, so they take the libraries' -fPIC (it wins, coming last).
  if(QUELT_BENCH)
    get_property(benches DIRECTORY ${PROJECT_SOURCE_DIR}/bench PROPERTY BUILDSYSTEM_TARGETS)
    foreach(bench ${benches})
      get_target_property(type ${bench} TYPE)
      get_target_property(sources ${bench} SOURCES)
      # A C program (the plain start bench_cli_start compares with) can't take a C++ header.
      if(type STREQUAL "EXECUTABLE" AND NOT sources MATCHES "\\.c(;|$)")
        target_compile_options(${bench} PRIVATE -fPIC)
        quelt_pch_use(${bench} quelt_pch_library)
      endif()
    endforeach()
  endif()
  get_property(programs GLOBAL PROPERTY QUELT_TEST_PROGRAMS)
  if(programs)
    # Grouped tests compile as object libraries, with the libraries' -fPIC.
    if(QUELT_TEST_GROUPING STREQUAL "program")
      set(kind PROGRAM)
    else()
      set(kind "")
    endif()
    quelt_pch_donor(quelt_pch_test test.h ${kind} DEPS GTest::gtest GTest::gmock)
    quelt_unoptimised(quelt_pch_test)
    foreach(program ${programs})
      quelt_pch_use(${program} quelt_pch_test)
    endforeach()
  endif()
endfunction()
