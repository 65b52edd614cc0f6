# Libraries compiled a few sources to a translation unit. Each source of
# these libraries parses the same headers and instantiates and generates the
# same inline and template code before its own; batched, that is done once per
# batch, which cuts the library's compile time by a third or more.
#
# veltra_unity(TARGET [BATCH n]): the target's sources compile n to a
# translation unit (8 when not given). A library is listed only when no two
# of its sources declare the same file-local name (anonymous namespace or
# static at namespace scope): such a name is renamed in one of them rather
# than hidden, so that no call can bind to another file's helper. A new
# source must keep to this as well. Sources that other changes touch often
# can stay separate with the source property SKIP_UNITY_BUILD_INCLUSION.
#
# The fuzzing build (clang, a handful of targets) compiles each source alone.
option(VELTRA_LIBRARY_UNITY "Compile the listed libraries a few sources to a translation unit" ON)

function(veltra_unity target)
  cmake_parse_arguments(ARG "" "BATCH" "" ${ARGN})
  if(NOT VELTRA_LIBRARY_UNITY OR VELTRA_FUZZ)
    return()
  endif()
  if(NOT ARG_BATCH)
    set(ARG_BATCH 8)
  endif()
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${ARG_BATCH})
endfunction()

foreach(target veltra_acp veltra_background veltra_cellvane veltra_chrome veltra_cli veltra_config
    veltra_daemon_core veltra_daemon_stream veltra_daemon_sessions veltra_daemon_settings
    veltra_daemon_adapter veltra_daemon_integrations veltra_integrations_photon veltra_integrations_proxy veltra_localdaemon
    veltra_loginservice veltra_platform_cmdline veltra_platform_core veltra_platform_jsonschema
    veltra_platform_sys veltra_protocol veltra_render veltra_render_image veltra_terminal
    veltra_terminalclient veltra_terminalui veltra_tui_transcript veltra_tuiaccounts veltra_tuichat
    veltra_tuifolders veltra_tuiintegrations veltra_tuipickers veltra_tuisessions veltra_tuisettings
    veltra_tuishared veltra_webui)
  veltra_unity(${target})
endforeach()

# The event stream and the strict decoding are under active tuning: they
# compile alone, so that their file-local names stay their own.
set_source_files_properties(
  ${PROJECT_SOURCE_DIR}/src/daemon/core/decode.cpp
  TARGET_DIRECTORY veltra_daemon_core PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
set_source_files_properties(
  ${PROJECT_SOURCE_DIR}/src/daemon/stream/event_decode.cpp
  ${PROJECT_SOURCE_DIR}/src/daemon/stream/event_stream.cpp
  TARGET_DIRECTORY veltra_daemon_stream PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# A source that the precompiled headers leave out for the optimiser's false
# object-bounds alarms (cmake/precompiled.cmake) brings them back in a batch
# that has the headers: it compiles alone, as before.
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/tui/settings/mcp_names.cpp
  TARGET_DIRECTORY veltra_tuisettings PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
