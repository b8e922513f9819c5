# Run after a test program is linked: lists its tests and writes one ctest entry per test suite,
# named "Suite.*" and running the program with that filter, so a suite's tests share one process
# (each still gets fresh HOME and XDG folders, see TestMain.cpp) and gtest names each failed test
# in the entry's output.
# The suites named in ALONE keep one entry, and one process, a test ("Suite.Test"): their tests
# need a process of their own (what they check is set once a process, like the application's
# folders).
# In: PROGRAM, OUTPUT, TIMEOUT (seconds a test), PROPERTIES (more test properties, '|'-separated),
# ALONE ('|'-separated suite names), LAUNCHER (a command, '|'-separated, the program runs in).
cmake_minimum_required(VERSION 3.25)

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
                RESULT_VARIABLE result OUTPUT_VARIABLE listing ERROR_VARIABLE errors
                TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${result}):\n${listing}${errors}")
endif()

string(REPLACE "|" ";" extra "${PROPERTIES}")
string(REPLACE "|" ";" alone "${ALONE}")
string(REPLACE "|" ";" launcher "${LAUNCHER}")
set(script "")

function(add_entry name timeout disabled)
  set(entry "add_test([==[${name}]==]")
  foreach(word IN LISTS launcher)
    string(APPEND entry " [==[${word}]==]")
  endforeach()
  string(APPEND entry " [==[${PROGRAM}]==] [==[--gtest_filter=${name}]==])\n")
  string(APPEND entry "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${timeout}")
  foreach(item IN LISTS extra)
    string(APPEND entry " [==[${item}]==]")
  endforeach()
  if(disabled)
    string(APPEND entry " DISABLED TRUE")
  endif()
  string(APPEND script "${entry})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

macro(flush_suite)
  if(NOT suite STREQUAL "")
    list(LENGTH tests count)
    set(enabled 0)
    foreach(test IN LISTS tests)
      set(disabled FALSE)
      if(test MATCHES "^DISABLED_" OR suite MATCHES "^DISABLED_")
        set(disabled TRUE)
      else()
        math(EXPR enabled "${enabled} + 1")
      endif()
      if(suite IN_LIST alone)
        add_entry("${suite}.${test}" ${TIMEOUT} ${disabled})
      endif()
    endforeach()
    if(NOT suite IN_LIST alone)
      math(EXPR budget "${TIMEOUT} * ${count}")
      if(enabled EQUAL 0)
        add_entry("${suite}.*" ${budget} TRUE)
      else()
        add_entry("${suite}.*" ${budget} FALSE)
      endif()
    endif()
  endif()
endmacro()

set(suite "")
set(tests "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Parameterised and typed tests end their lines with "  # GetParam() = ..." or "# TypeParam".
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^ +(.+)$")
    list(APPEND tests "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^(.+)\\.$")
    set(next "${CMAKE_MATCH_1}")
    flush_suite()
    set(suite "${next}")
    set(tests "")
  endif()
endforeach()
flush_suite()

file(WRITE "${OUTPUT}.new" "${script}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
