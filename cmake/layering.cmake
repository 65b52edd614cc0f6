# The package graph, checked on every build.
#
# A package is the folder of a library target; a folder inside it with a
# library of its own is another package (src/platform/json beside
# src/platform). veltra_layering_check() reads the targets of the project as
# they stand at the end of the configure step, writes what each one may
# include (itself and the transitive closure of what it links), and adds the
# target `layering`, built by default, which runs check_layering.cmake over
# every source and every package header. It fails when a file includes a
# header of a package that its target does not link, or a detail/ header of
# another package (a package's own tests, tests/<path> beside src/<path>, may
# include its detail/ headers). For the packages of a family it also checks,
# once their libraries are built, that each defines every out-of-line member
# of the classes its public headers declare: a member defined only in a
# package above would not link in a program of the lower one alone
# (check_definitions.cmake).
#
# veltra_layering_check(FAMILIES dir ...): the packages in the folders below
# one of these (src/daemon: one client library split by subsystem) may also
# include the detail/ headers of the other packages below it that their
# target links; a package outside the folder still may not.
#
# veltra_layering_check(... OWN_DETAIL dir ...): packages of a family whose
# detail/ headers stay their own (src/daemon/core: what the other daemon
# packages build on is its rpc/ layer); only their own tests reach in.

set(VELTRA_LAYERING_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_layering.cmake)
set(VELTRA_DEFINITIONS_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/check_definitions.cmake)

# Every target defined in `dir` and the folders below it.
function(_veltra_layering_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _veltra_layering_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The targets that `target` links, directly or through others, itself
# included. Generator expressions that only wrap names ($<LINK_ONLY:x>,
# $<BUILD_INTERFACE:x>, $<LINK_LIBRARY:feature,x,...>) count as those
# names; others are left out.
function(_veltra_layering_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue t)
    if(t MATCHES "^\\$<(LINK_ONLY|BUILD_INTERFACE):([^$<>]+)>$")
      set(t ${CMAKE_MATCH_2})
    elseif(t MATCHES "^\\$<LINK_(LIBRARY|GROUP):[^,<>]+,([^$<>]+)>$")
      # $<LINK_LIBRARY:WHOLE_ARCHIVE,a,b> links a and b.
      string(REPLACE "," ";" named "${CMAKE_MATCH_2}")
      list(APPEND queue ${named})
      continue()
    endif()
    if(NOT TARGET ${t})
      continue()
    endif()
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    get_target_property(interface_links ${t} INTERFACE_LINK_LIBRARIES)
    foreach(l ${links} ${interface_links})
      if(l AND NOT l MATCHES "-NOTFOUND$")
        list(APPEND queue ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# True when `path` lies in the source tree and outside the build tree.
function(_veltra_layering_ours path out)
  cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${path}" NORMALIZE in_source)
  cmake_path(IS_PREFIX PROJECT_BINARY_DIR "${path}" NORMALIZE in_build)
  if(in_source AND NOT in_build)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(veltra_layering_check)
  cmake_parse_arguments(ARG "" "" "FAMILIES;OWN_DETAIL" ${ARGN})
  set(families "")
  foreach(f ${ARG_FAMILIES})
    cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY ${PROJECT_SOURCE_DIR} NORMALIZE)
    string(REGEX REPLACE "/$" "" f ${f})
    list(APPEND families ${f})
  endforeach()
  set(own_detail "")
  foreach(f ${ARG_OWN_DETAIL})
    cmake_path(ABSOLUTE_PATH f BASE_DIRECTORY ${PROJECT_SOURCE_DIR} NORMALIZE)
    string(REGEX REPLACE "/$" "" f ${f})
    list(APPEND own_detail ${f})
  endforeach()
  _veltra_layering_targets(${PROJECT_SOURCE_DIR} all)
  set(units "")
  set(libraries "")
  set(roots "")
  set(depends "")
  set(map "# Written by veltra_layering_check(); read by check_layering.cmake.\n")
  foreach(t ${all})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY)$")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(includes ${t} ${property})
      foreach(inc ${includes})
        if(inc AND NOT inc MATCHES "[$<>]" AND IS_DIRECTORY ${inc})
          _veltra_layering_ours(${inc} ours)
          if(ours)
            cmake_path(NORMAL_PATH inc)
            string(REGEX REPLACE "/$" "" inc ${inc})
            list(APPEND roots ${inc})
          endif()
        endif()
      endforeach()
    endforeach()
    if(type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    set(files "")
    set(stems "")
    foreach(src ${sources})
      if(src MATCHES "[$<>]")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY ${dir} NORMALIZE)
      _veltra_layering_ours(${src} ours)
      if(ours AND EXISTS ${src})
        list(APPEND files ${src})
        get_filename_component(stem ${src} NAME_WE)
        list(APPEND stems ${stem})
      endif()
    endforeach()
    _veltra_layering_closure(${t} closure)
    list(APPEND units ${t})
    string(APPEND map "set(VELTRA_LAYER_${t}_DIR \"${dir}\")\n"
                      "set(VELTRA_LAYER_${t}_SOURCES \"${files}\")\n"
                      "set(VELTRA_LAYER_${t}_STEMS \"${stems}\")\n"
                      "set(VELTRA_LAYER_${t}_LINKS \"${closure}\")\n")
    list(APPEND depends ${files})
    # A library defined in the top folder would claim every header as its
    # own: only libraries in folders of their own are packages.
    if(NOT type STREQUAL "EXECUTABLE" AND NOT dir STREQUAL PROJECT_SOURCE_DIR)
      list(APPEND libraries ${t})
      # The package's headers, checked as the library's own.
      file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${dir}/*.hpp ${dir}/*.h)
      list(APPEND depends ${headers})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES roots)
  list(REMOVE_DUPLICATES depends)
  string(APPEND map "set(VELTRA_LAYER_ROOT \"${PROJECT_SOURCE_DIR}\")\n"
                    "set(VELTRA_LAYER_INCLUDE_ROOTS \"${roots}\")\n"
                    "set(VELTRA_LAYER_UNITS \"${units}\")\n"
                    "set(VELTRA_LAYER_LIBRARIES \"${libraries}\")\n"
                    "set(VELTRA_LAYER_FAMILIES \"${families}\")\n"
                    "set(VELTRA_LAYER_OWN_DETAIL \"${own_detail}\")\n")
  set(map_file ${PROJECT_BINARY_DIR}/layering/map.cmake)
  file(CONFIGURE OUTPUT ${map_file} CONTENT "${map}" @ONLY)
  set(stamp ${PROJECT_BINARY_DIR}/layering/checked.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -DVELTRA_LAYER_MAP=${map_file} -DVELTRA_LAYER_STAMP=${stamp}
            -P ${VELTRA_LAYERING_SCRIPT}
    DEPENDS ${map_file} ${VELTRA_LAYERING_SCRIPT} ${depends}
    COMMENT "Checking the package layering"
    VERBATIM)
  # The family's libraries, for the check that each defines the members of the
  # classes its own headers declare (check_definitions.cmake, over the built
  # archives).
  set(def_packages "")
  set(def_map "# Written by veltra_layering_check(); read by check_definitions.cmake.\n")
  foreach(t ${libraries})
    get_target_property(type ${t} TYPE)
    if(NOT type STREQUAL "STATIC_LIBRARY")
      continue()
    endif()
    get_target_property(dir ${t} SOURCE_DIR)
    cmake_path(NORMAL_PATH dir)
    string(REGEX REPLACE "/$" "" dir ${dir})
    set(in_family FALSE)
    foreach(f ${families})
      cmake_path(IS_PREFIX f "${dir}" NORMALIZE below)
      if(below AND NOT dir STREQUAL f)
        set(in_family TRUE)
      endif()
    endforeach()
    if(NOT in_family)
      continue()
    endif()
    _veltra_layering_closure(${t} closure)
    list(APPEND def_packages ${t})
    string(APPEND def_map "set(VELTRA_DEF_${t}_DIR \"${dir}\")\n"
                          "set(VELTRA_DEF_${t}_ARCHIVE \"$<TARGET_FILE:${t}>\")\n"
                          "set(VELTRA_DEF_${t}_LINKS \"${closure}\")\n")
  endforeach()
  set(checks ${stamp})
  if(def_packages)
    string(APPEND def_map "set(VELTRA_DEF_ROOT \"${PROJECT_SOURCE_DIR}\")\n"
                          "set(VELTRA_DEF_PACKAGES \"${def_packages}\")\n")
    set(def_map_file ${PROJECT_BINARY_DIR}/layering/definitions.cmake)
    file(GENERATE OUTPUT ${def_map_file} CONTENT "${def_map}")
    set(def_stamp ${PROJECT_BINARY_DIR}/layering/definitions.stamp)
    add_custom_command(OUTPUT ${def_stamp}
      COMMAND ${CMAKE_COMMAND} -DVELTRA_DEF_MAP=${def_map_file} -DVELTRA_NM=${CMAKE_NM}
              -DVELTRA_DEF_STAMP=${def_stamp} -P ${VELTRA_DEFINITIONS_SCRIPT}
      DEPENDS ${def_map_file} ${VELTRA_DEFINITIONS_SCRIPT} ${def_packages}
      COMMENT "Checking that each family package defines what its headers declare"
      VERBATIM)
    list(APPEND checks ${def_stamp})
  endif()
  add_custom_target(layering ALL DEPENDS ${checks})
endfunction()
