# Test programs built as one: a group of a folder's test files that link the
# same libraries compiles as a single translation unit into a single program.
# A test file's own code is a small part of its compile: most of it goes to
# instantiating the same GoogleTest, fmt and client-library templates and
# generating their code, once per file. Compiled together, a group does that
# once; and one link replaces several. Each test case still runs as a process
# of its own (gtest_discover_tests), under the same CTest name as before.
#
# The groups are listed in cmake/test_group_list.cmake, by file, relative to
# tests/. A file is listed only beside files whose names at namespace scope
# (anonymous namespaces included) it does not redeclare, whose test suites'
# names it does not share unless every one of them is a plain TEST, and with
# which it builds without a warning. The program is compiled with the
# definitions of all its files (veltra_test's DEFINITIONS; a file whose
# definition gives a name another value stays out) and depends on all the
# targets they name (DEPENDS). A file that is not listed, whose
# program is named elsewhere (properties set on it by name), or that runs SERIAL
# stays a program of its own; so does a new file, until it is listed. When a
# change makes a listed file clash with another of its group, take it out of
# the list.
#
# veltra_test(), defined in the top CMakeLists.txt, hands a listed file to
# veltra_test_group_take(); the group's program is made when its folder's
# CMakeLists.txt has been read, under the group's name.
option(VELTRA_TEST_GROUPS "Compile the listed groups of test files as one program each" ON)

# veltra_test_group(NAME file ...): the files (relative to tests/) form the
# test program NAME.
function(veltra_test_group name)
  foreach(file ${ARGN})
    set_property(GLOBAL PROPERTY VELTRA_TEST_GROUP_OF:${PROJECT_SOURCE_DIR}/tests/${file} ${name})
  endforeach()
endfunction()

# Called by veltra_test(): sets `out` to TRUE when the test's one source is
# listed in a group and the group takes it (same folder, libraries and label
# as the group's other files, not SERIAL); veltra_test() then makes no
# program of its own for it.
function(veltra_test_group_take name out)
  cmake_parse_arguments(ARG "SERIAL" "LABEL" "SOURCES;DEPS;DEFINITIONS;DEPENDS" ${ARGN})
  set(${out} FALSE PARENT_SCOPE)
  list(LENGTH ARG_SOURCES count)
  if(NOT VELTRA_TEST_GROUPS OR _VELTRA_TEST_UNGROUPED OR ARG_SERIAL OR NOT count EQUAL 1)
    return()
  endif()
  get_filename_component(path ${ARG_SOURCES} ABSOLUTE)
  get_property(group GLOBAL PROPERTY VELTRA_TEST_GROUP_OF:${path})
  if(NOT group)
    return()
  endif()
  set(prefix VELTRA_TEST_GROUP:${group})
  get_property(started GLOBAL PROPERTY ${prefix}:DIR SET)
  if(started)
    get_property(dir GLOBAL PROPERTY ${prefix}:DIR)
    get_property(deps GLOBAL PROPERTY ${prefix}:DEPS)
    get_property(label GLOBAL PROPERTY ${prefix}:LABEL)
    if(NOT dir STREQUAL CMAKE_CURRENT_SOURCE_DIR OR NOT deps STREQUAL "${ARG_DEPS}"
       OR NOT label STREQUAL "${ARG_LABEL}")
      return()
    endif()
    # The group's program is compiled with every file's definitions: a file
    # joins only if none of its own gives a name another value.
    get_property(definitions GLOBAL PROPERTY ${prefix}:DEFINITIONS)
    foreach(definition ${ARG_DEFINITIONS})
      string(REGEX MATCH "^[A-Za-z_][A-Za-z_0-9]*" macro "${definition}")
      foreach(other ${definitions})
        string(REGEX MATCH "^[A-Za-z_][A-Za-z_0-9]*" other_macro "${other}")
        if(other_macro STREQUAL macro AND NOT other STREQUAL definition)
          return()
        endif()
      endforeach()
    endforeach()
  else()
    set_property(GLOBAL PROPERTY ${prefix}:DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL PROPERTY ${prefix}:DEPS "${ARG_DEPS}")
    set_property(GLOBAL PROPERTY ${prefix}:LABEL "${ARG_LABEL}")
    cmake_language(EVAL CODE "cmake_language(DEFER CALL _veltra_test_group_finish [[${group}]])")
  endif()
  foreach(kind DEFINITIONS DEPENDS)
    get_property(have GLOBAL PROPERTY ${prefix}:${kind})
    foreach(item ${ARG_${kind}})
      if(NOT item IN_LIST have)
        set_property(GLOBAL APPEND PROPERTY ${prefix}:${kind} "${item}")
      endif()
    endforeach()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY ${prefix}:SOURCES ${path})
  set_property(GLOBAL APPEND PROPERTY ${prefix}:NAMES ${name})
  set(${out} TRUE PARENT_SCOPE)
endfunction()

function(_veltra_test_group_finish group)
  set(prefix VELTRA_TEST_GROUP:${group})
  get_property(sources GLOBAL PROPERTY ${prefix}:SOURCES)
  get_property(names GLOBAL PROPERTY ${prefix}:NAMES)
  get_property(deps GLOBAL PROPERTY ${prefix}:DEPS)
  get_property(label GLOBAL PROPERTY ${prefix}:LABEL)
  get_property(definitions GLOBAL PROPERTY ${prefix}:DEFINITIONS)
  get_property(depends GLOBAL PROPERTY ${prefix}:DEPENDS)
  set(_VELTRA_TEST_UNGROUPED TRUE)
  list(LENGTH sources count)
  if(count EQUAL 1)
    # The group's other files are gone: the one left keeps its own name.
    veltra_test(${names} SOURCES ${sources} DEPS ${deps} LABEL ${label}
      DEFINITIONS ${definitions} DEPENDS ${depends})
    return()
  endif()
  veltra_test(${group} SOURCES ${sources} DEPS ${deps} LABEL ${label}
    DEFINITIONS ${definitions} DEPENDS ${depends})
  set_target_properties(${group} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 0)
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/test_group_list.cmake)
