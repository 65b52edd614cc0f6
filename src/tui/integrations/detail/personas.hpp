// What the personas page keeps to itself: its messages, the editor run and
// the recovery file, and the rows and texts it draws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/sys/stream.hpp"
#include "protocol/records_extension.hpp"
#include "terminalui/command.hpp"
#include "tui/client/list_view.hpp"
#include "tui/integrations/personas_page.hpp"

namespace veltra::tuiintegrations {

inline constexpr std::string_view kPersonaEmptyText =
    "No personas in this scope. Create one in web Settings or import a Markdown file with veltra "
    "personas import.";
inline constexpr std::string_view kPersonaEditorWords =
    "EDITOR must name an executable, with optional arguments";
inline constexpr std::string_view kPersonaConflict =
    "Persona changed. Copy recovery file, then discard and reopen latest.";
inline constexpr std::string_view kPersonaUnreadable =
    "The editor file could not be read. Reopen it before saving; the recovery file is retained.";
inline constexpr std::string_view kPersonaScopeChanged =
    "The selected persona changed scope or was archived. Refresh the catalog before editing.";
inline constexpr std::string_view kPersonaNoChanges = "No changes made.";
// The escape sequence that turns grapheme-cluster mode back on after the
// editor may have reset the terminal.
inline constexpr std::string_view kGraphemeModeOn = "\x1b[?2027h";
// The preview shows at most this much of a draft.
inline constexpr size_t kPersonaPreviewLimit = 16384;

struct personasPageLoadedMsg {
  Error Err{};
  std::vector<protocol::PersonaMetadata> Items{};
  int64_t Gen = 0;
};
struct personaEditLoadedMsg {
  Error Err{};
  std::string ID{};
  std::string Workspace{};
  std::string ETag{};
  protocol::PersonaDefinition Definition{};
  int64_t Gen = 0;
};
struct personaEditorFinishedMsg {
  Error Err{};
  std::string Text{};
  std::string Path{};
  int64_t Gen = 0;
  bool Read = false;
};
struct personaPageSavedMsg {
  Error Err{};
  protocol::PersonaDefinition Definition{};
  int64_t Gen = 0;
};

// The editor's words: the first non-empty of EDITOR and VISUAL, else
// "nano", split with shell-style quoting; fails with kPersonaEditorWords
// when that yields no program name.
Result<std::vector<std::string>> personaEditorWords();

// One run of the editor on the recovery file, handed the terminal by the
// runtime. The first run creates the private directory and writes text
// there; every run reads the file back afterwards, even after a failed
// editor.
class personaEditorProcess final : public terminalui::ExecCommand {
 public:
  personaEditorProcess(std::vector<std::string> words, bool graphemes, std::string text,
                       std::string path);
  void SetStdin(sys::Reader& in) override;
  void SetStdout(sys::Writer& out) override;
  void SetStderr(sys::Writer& err) override;
  Error Run() override;

  const std::string& text() const { return text_; }
  const std::string& path() const { return path_; }
  bool read() const { return read_; }

 private:
  std::vector<std::string> words_;
  bool graphemes_ = false;
  std::string text_;
  std::string path_;
  bool read_ = false;
  sys::Reader* in_ = nullptr;
  sys::Writer* out_ = nullptr;
  sys::Writer* err_ = nullptr;
};

// Removes the directory that holds path, with everything in it; an empty
// path does nothing.
Error removePersonaDraft(const std::string& path);
// A command that removes the draft's directory and answers nothing.
terminalui::Cmd discardPersonaDraftCmd(std::string path);

// The scope label of a workspace: "~" for the home, cleaned of escapes and
// controls; "global" for none.
std::string personaScopeLabel(std::string_view workspace);
terminalclient::ListEntry personaEntry(const protocol::PersonaMetadata& persona);
// The lines of the detail pane at a width.
std::vector<std::string> personaDetail(const protocol::PersonaMetadata& persona, int width);
// The draft's preview text before wrapping.
std::string personaPreview(const personaDraft& draft);

}  // namespace veltra::tuiintegrations
