# Precompiled headers for the libraries with the most or the heaviest
# translation units. Their sources parse the same package headers (and the
# standard library and fmt beneath them) before their own code: precompiled
# once per library, that parsing is a fifth or more of each compile.
#
# veltra_precompile(TARGET HEADERS header ... SOURCES file ...): the listed
# sources of the target's folder compile with the headers precompiled; every
# other source, and a new one, compiles as before. A source is listed only
# when it already includes every one of the headers, directly or through
# others, so that the forced include adds no declaration it did not see
# (an unseen overload or a name that hides another can change what a call
# means). A source whose compile brings the optimiser's false object-bounds
# alarms out of the precompiled standard headers (daemon's
# active_output_stage.cpp, the transcript's burst_render.cpp) is left out too.
#
# The fuzzing build (clang, a handful of targets) compiles without them.
option(VELTRA_LIBRARY_PCH "Compile the largest libraries with precompiled headers" ON)

function(veltra_precompile target)
  cmake_parse_arguments(ARG "" "" "HEADERS;SOURCES" ${ARGN})
  if(NOT VELTRA_LIBRARY_PCH OR VELTRA_FUZZ)
    return()
  endif()
  set(headers "")
  foreach(header ${ARG_HEADERS})
    list(APPEND headers ${PROJECT_SOURCE_DIR}/src/${header})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  get_target_property(dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  foreach(source ${sources})
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${dir})
    get_filename_component(name ${path} NAME)
    get_filename_component(folder ${path} DIRECTORY)
    if(NOT folder STREQUAL dir OR NOT name IN_LIST ARG_SOURCES)
      set_source_files_properties(${source} TARGET_DIRECTORY ${target}
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()

veltra_precompile(veltra_daemon_core
  HEADERS daemon/core/rpc/decode.hpp daemon/core/rpc/errors.hpp daemon/core/rpc/operation.hpp protocol/records_session.hpp
  SOURCES catalog.cpp chat.cpp creation.cpp server_extensions.cpp session.cpp settings.cpp)
veltra_precompile(veltra_daemon_stream
  HEADERS daemon/core/rpc/decode.hpp daemon/core/rpc/errors.hpp daemon/core/rpc/operation.hpp protocol/records_session.hpp
  SOURCES agent_family.cpp event_decode.cpp event_stream.cpp history_content.cpp)
veltra_precompile(veltra_daemon_sessions
  HEADERS daemon/core/rpc/decode.hpp daemon/core/rpc/errors.hpp daemon/core/rpc/operation.hpp protocol/records_session.hpp
  SOURCES context.cpp folders.cpp provider_views.cpp link_merge.cpp models.cpp questions.cpp
    session_config.cpp session_family.cpp session_list.cpp session_tree.cpp shell_commands.cpp
    side_questions.cpp)
veltra_precompile(veltra_daemon_settings
  HEADERS daemon/core/rpc/decode.hpp daemon/core/rpc/errors.hpp daemon/core/rpc/operation.hpp protocol/records_session.hpp
  SOURCES accounts.cpp discord.cpp extension_settings.cpp extensions.cpp mcp.cpp
    page_actions.cpp page_shortcuts.cpp personas.cpp rotation.cpp webhooks.cpp)
veltra_precompile(veltra_tuichat
  HEADERS tui/chat/chat.hpp
  SOURCES artifacts.cpp attachments.cpp clipboard.cpp command_menu.cpp composer_keys.cpp
    dispatch.cpp effort.cpp events.cpp external_editor.cpp footer.cpp host_signin.cpp
    layout.cpp model.cpp notices_moved.cpp older.cpp open_targets.cpp question_dock.cpp
    queue_edit.cpp row_actions.cpp selection.cpp shell.cpp side_questions.cpp stream.cpp
    submit.cpp turns.cpp view.cpp viewport.cpp)
veltra_precompile(veltra_tuiworkspace
  HEADERS tui/workspace/workspace.hpp
  SOURCES commands.cpp navigation.cpp pane_reports.cpp persona_picker.cpp preferences.cpp
    resume_record.cpp root.cpp routing.cpp run.cpp session_list.cpp session_move.cpp
    sessions.cpp settings_pages.cpp slash_commands.cpp terms.cpp workspace.cpp)
veltra_precompile(veltra_acp
  HEADERS daemon/stream/stream_event.hpp platform/json/writer.hpp
  SOURCES activity.cpp adapter.cpp config_options.cpp reconcile.cpp resources.cpp session.cpp
    session_load.cpp session_requests.cpp session_v2.cpp tool_display.cpp usage.cpp)
veltra_precompile(veltra_tuiaccounts
  HEADERS cellvane/styled_string.hpp tui/accounts/accounts.hpp tui/chrome/theme.hpp
  SOURCES advanced.cpp keys_rotation.cpp model.cpp profiles.cpp quota.cpp rows.cpp signin.cpp
    usage.cpp view.cpp)
veltra_precompile(veltra_tuisettings
  HEADERS config/provider.hpp daemon/core/connection.hpp tui/chrome/forms.hpp tui/chrome/theme.hpp tui/client/list_view.hpp
  SOURCES capability.cpp capability_details.cpp config_page.cpp)
veltra_precompile(veltra_tuiagents
  HEADERS tui/agents/agents.hpp tui/agents/detail/graph.hpp
  SOURCES canvas.cpp events.cpp find.cpp keys.cpp layout.cpp model.cpp pane.cpp stream.cpp view.cpp)
veltra_precompile(veltra_tuisessions
  HEADERS tui/chrome/theme.hpp tui/sessions/viewer.hpp
  SOURCES chooser.cpp page.cpp popup.cpp preview_pane.cpp tree_picker.cpp viewer.cpp)
veltra_precompile(veltra_tuifolders
  HEADERS daemon/sessions/session_config.hpp tui/folders/folders.hpp tui/shared/place.hpp
  SOURCES pane.cpp picker.cpp query.cpp source.cpp view.cpp)
veltra_precompile(veltra_tuipickers
  HEADERS config/provider.hpp daemon/core/connection.hpp pickersearch/match.hpp platform/strings.hpp protocol/records_account.hpp protocol/records_actions.hpp terminalui/text_input.hpp tui/chrome/confirm.hpp tui/chrome/layout.hpp
  SOURCES effort.cpp model.cpp search.cpp view.cpp)
veltra_precompile(veltra_tuiintegrations
  HEADERS cellvane/styled_string.hpp daemon/core/session.hpp platform/strings.hpp tui/chrome/confirm.hpp tui/chrome/forms.hpp tui/chrome/page_status.hpp tui/client/list_view.hpp
  SOURCES discord_page.cpp discord_view.cpp webhooks_page.cpp webhooks_view.cpp)
veltra_precompile(veltra_app
  HEADERS app/service.hpp
  SOURCES acp_settings.cpp models.cpp open.cpp prompt.cpp service.cpp sessions.cpp text.cpp)

veltra_precompile(veltra_protocol
  HEADERS platform/json/codec.hpp protocol/records_common.hpp
  SOURCES builders_extensions.cpp builders_sessions.cpp patches.cpp records_account.cpp
    records_actions.cpp records_common.cpp records_creation.cpp records_extension.cpp
    records_extension_discord.cpp records_extension_hooks.cpp records_extension_personas.cpp
    records_extension_work.cpp records_input.cpp records_session.cpp records_session_parts.cpp
    records_session_settings.cpp records_session_summary.cpp records_settings.cpp records_usage.cpp
    records_usage_storage.cpp records_usage_transfer.cpp)
veltra_precompile(veltra_tui_transcript
  HEADERS tui/transcript/history.hpp
  SOURCES artifact_row.cpp blocks.cpp burst.cpp cards.cpp history.cpp markdown.cpp
    marks.cpp md_render.cpp renderer.cpp row_cache.cpp state.cpp tools.cpp trace.cpp)
veltra_precompile(veltra_gateway
  HEADERS background/access.hpp daemon/core/connection.hpp
  SOURCES background_web.cpp command.cpp forward.cpp frames.cpp managed.cpp page.cpp replace.cpp
    request_head.cpp serve.cpp server.cpp service_commands.cpp sign_in_key.cpp
    static_files.cpp)
veltra_precompile(veltra_cli
  HEADERS cli/executor.hpp cli/output.hpp
  SOURCES commands.cpp daemon.cpp root.cpp sessions.cpp storage.cpp)
