# Run by CTest as it starts, from a test program's include file (which sets
# `program`, `list_file` and `environment`): one test per suite of the
# program, named Suite.*, that runs the suite's cases in one process; the
# suites of cmake/suites-one-case-a-process.txt instead get one test per case
# (Suite.Case). The list is made again when the program or that file is newer.
set(alone_file "${CMAKE_CURRENT_LIST_DIR}/suites-one-case-a-process.txt")
if(NOT EXISTS "${program}")
  get_filename_component(name "${program}" NAME)
  add_test("${name}_NOT_BUILT" "${name}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${list_file}" OR "${program}" IS_NEWER_THAN "${list_file}" OR "${alone_file}" IS_NEWER_THAN "${list_file}")
  execute_process(COMMAND "${program}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE status
                  TIMEOUT 60)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${program} --gtest_list_tests failed (${status}):\n${listing}")
  endif()
  file(STRINGS "${alone_file}" alone REGEX "^[^#]")
  set(script "")
  set(suite "")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    set(name "")
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      # A suite ("Suite." or "Prefix/Suite/0.  # TypeParam = ..."); its cases follow, indented.
      set(suite "${CMAKE_MATCH_1}")
      string(REGEX REPLACE "^[^/]*/|/[0-9]+$" "" bare "${suite}")
      list(FIND alone "${bare}" at)
      set(by_case ${at})
      if(by_case EQUAL -1)
        set(name "${suite}.*")
      endif()
    elseif(line MATCHES "^  ([^ ]+)" AND NOT suite STREQUAL "" AND NOT by_case EQUAL -1)
      set(name "${suite}.${CMAKE_MATCH_1}")
    endif()
    if(NOT name STREQUAL "")
      string(APPEND script "add_test([==[${name}]==] [==[${program}]==] [==[--gtest_filter=${name}]==])\n"
             "set_tests_properties([==[${name}]==] PROPERTIES ENVIRONMENT [==[${environment}]==] SKIP_RETURN_CODE 77)\n")
    endif()
  endforeach()
  file(WRITE "${list_file}" "${script}")
endif()
include("${list_file}")
