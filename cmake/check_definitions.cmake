# cmake -DVELTRA_DEF_MAP=<map.cmake> -DVELTRA_NM=<nm> [-DVELTRA_DEF_STAMP=<file>]
#       -P check_definitions.cmake
#
# Checks that the packages of a family folder define what their own headers
# declare: a class declared in one package's public headers has every
# member that is compiled out of line defined by that package's library. A
# member defined only by a package above it (which links it) would leave a
# program that links the lower package alone, and calls that member, unable
# to link, and the include check cannot see such a tie. The libraries' own
# symbols (nm) are read against the classes each package's headers declare
# at namespace level. Prints every violation, then fails.

cmake_minimum_required(VERSION 3.25)

if(NOT VELTRA_DEF_MAP OR NOT VELTRA_NM)
  message(FATAL_ERROR "usage: cmake -DVELTRA_DEF_MAP=<map.cmake> -DVELTRA_NM=<nm> -P check_definitions.cmake")
endif()
include(${VELTRA_DEF_MAP})

# The package that owns a header: the one whose folder is the longest prefix
# of its path (a nested package wins over the one around it).
function(_owner path out)
  set(best "")
  set(best_length 0)
  foreach(p ${VELTRA_DEF_PACKAGES})
    set(d "${VELTRA_DEF_${p}_DIR}")
    string(LENGTH "${d}" n)
    string(FIND "${path}" "${d}/" at)
    if(at EQUAL 0 AND n GREATER best_length)
      set(best ${p})
      set(best_length ${n})
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

# Every class each package's public headers declare (detail/ headers are
# the package's own business).
foreach(p ${VELTRA_DEF_PACKAGES})
  file(GLOB_RECURSE headers ${VELTRA_DEF_${p}_DIR}/*.hpp)
  foreach(h ${headers})
    if(h MATCHES "/detail/")
      continue()
    endif()
    _owner(${h} owner)
    if(NOT owner STREQUAL p)
      continue()
    endif()
    file(STRINGS ${h} lines REGEX "^(class|struct) +[A-Z][A-Za-z0-9_]*")
    foreach(line ${lines})
      if(line MATCHES ";" OR NOT line MATCHES "^(class|struct) +([A-Z][A-Za-z0-9_]*)")
        continue()  # a forward declaration
      endif()
      set(name ${CMAKE_MATCH_2})
      if(NOT DEFINED "class_${name}")
        set("class_${name}" "")
      endif()
      list(APPEND "class_${name}" "${p}|${h}")
    endforeach()
  endforeach()
endforeach()

set(failures 0)
foreach(p ${VELTRA_DEF_PACKAGES})
  execute_process(COMMAND ${VELTRA_NM} -C --defined-only ${VELTRA_DEF_${p}_ARCHIVE}
                  OUTPUT_VARIABLE symbols RESULT_VARIABLE read ERROR_QUIET)
  if(NOT read EQUAL 0)
    message(FATAL_ERROR "layering: cannot read the symbols of ${VELTRA_DEF_${p}_ARCHIVE}")
  endif()
  # Strong text symbols only: what is inline in a header is emitted weak.
  string(REGEX MATCHALL " T [A-Za-z_][A-Za-z0-9_:~]*\\(" defined "${symbols}")
  list(REMOVE_DUPLICATES defined)
  foreach(symbol ${defined})
    if(NOT symbol MATCHES "^ T ([A-Za-z0-9_:]*::)?([A-Z][A-Za-z0-9_]*)::(~?[A-Za-z_][A-Za-z0-9_]*)\\($")
      continue()
    endif()
    set(name ${CMAKE_MATCH_2})
    set(member ${CMAKE_MATCH_3})
    if(NOT DEFINED "class_${name}")
      continue()
    endif()
    set(own FALSE)
    set(lower "")
    foreach(entry ${class_${name}})
      string(REPLACE "|" ";" parts "${entry}")
      list(GET parts 0 q)
      list(GET parts 1 header)
      if(q STREQUAL p)
        set(own TRUE)
      elseif(q IN_LIST VELTRA_DEF_${p}_LINKS)
        set(lower "${header}|${q}")
      endif()
    endforeach()
    if(own OR lower STREQUAL "")
      continue()
    endif()
    string(REPLACE "|" ";" parts "${lower}")
    list(GET parts 0 header)
    list(GET parts 1 q)
    file(RELATIVE_PATH rel_header ${VELTRA_DEF_ROOT} ${header})
    message("layering: ${p} defines ${name}::${member}, a member of ${name}, which "
            "${rel_header} of ${q} declares")
    math(EXPR failures "${failures} + 1")
  endforeach()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "layering: ${failures} member(s) defined only above the package that declares them")
endif()
if(VELTRA_DEF_STAMP)
  file(TOUCH ${VELTRA_DEF_STAMP})
endif()
