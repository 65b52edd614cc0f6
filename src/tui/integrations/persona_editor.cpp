// The editor run of the personas page: the recovery file in a private
// temporary directory, the editor started as an argument vector (never
// through a shell) with the file's path appended, the terminal restored,
// and the file read back.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "loginservice/bounded_run.hpp"
#include "platform/sys/files.hpp"
#include "platform/sys/process.hpp"
#include "tui/integrations/detail/persona_document.hpp"
#include "tui/integrations/detail/personas.hpp"
#include "tui/settings/mcp.hpp"

namespace veltra::tuiintegrations {

// EDITOR is asked before VISUAL, and a variable that is set but empty counts as unset, so nano
// remains when neither holds anything. The value is split into words, which lets it carry
// arguments: "code --wait" becomes two words, and Run adds the file's path as the third.
Result<std::vector<std::string>> personaEditorWords() {
  std::string editor = "nano";
  for (const char* name : {"EDITOR", "VISUAL"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      editor = value;
      break;
    }
  }
  auto words = settings::splitCommand(editor);
  if (!words.ok() || words->empty() || words->front().empty()) {
    return New(std::string(kPersonaEditorWords));
  }
  return words;
}

personaEditorProcess::personaEditorProcess(std::vector<std::string> words, bool graphemes,
                                           std::string text, std::string path)
    : words_(std::move(words)),
      graphemes_(graphemes),
      text_(std::move(text)),
      path_(std::move(path)) {}

void personaEditorProcess::SetStdin(sys::Reader& in) { in_ = &in; }
void personaEditorProcess::SetStdout(sys::Writer& out) { out_ = &out; }
void personaEditorProcess::SetStderr(sys::Writer& err) { err_ = &err; }

// Runs one editing session and leaves its outcome in text_, path_ and read_, which the callback in
// editorCmd picks up afterwards. It keeps going after an editor failure so that the terminal is
// restored and the file is read in any case.
Error personaEditorProcess::Run() {
  // An empty path means the first session of a draft. With a path given, the file already holds
  // what the user last saved, so it is opened as it is and text_ is not written over it.
  if (path_.empty()) {
    auto dir = sys::MakeTempDir("veltra-persona-");
    if (!dir.ok()) return dir.error();
    const std::string path = *dir + "/persona.md";
    if (Error err = sys::WritePrivateFile(path, text_)) {
      IgnoreError(removePersonaDraft(path));  // the write failed already; nothing worth keeping
      return err;
    }
    // Set only after the write has succeeded, so a path seen from outside names a file that was
    // written.
    path_ = path;
  }

  Error runErr;
  // Only the first word is looked up. The argument vector keeps the words as given, with the
  // draft's path last.
  auto program = loginservice::LookPath(words_.front());
  if (!program.ok()) {
    runErr = program.error();
  } else {
    sys::SpawnOptions options;
    options.path = *program;
    options.argv = words_;
    options.argv.push_back(path_);
    auto editor = terminalui::ExecProcess(std::move(options));
    if (in_ != nullptr) editor->SetStdin(*in_);
    if (out_ != nullptr) editor->SetStdout(*out_);
    if (err_ != nullptr) editor->SetStderr(*err_);
    runErr = editor->Run();
  }

  Error restoreErr;
  if (out_ != nullptr) {
    // The carriage return puts the cursor back in the first column. The grapheme mode is switched
    // on again only if it was in use, as the editor may have left the terminal without it.
    std::string restore = "\r";
    if (graphemes_) restore += kGraphemeModeOn;
    restoreErr = Wrap(sys::WriteString(*out_, restore),
                      "could not restore terminal output after the editor");
  }

  Error readErr;
  // Read even when the editor failed or could not be started, so that text saved before the
  // failure is not lost. If the read fails, text_ keeps the value it had.
  auto content = sys::ReadFileLimited(path_, kPersonaDocumentLimit);
  if (content.ok()) {
    text_ = std::move(*content);
    read_ = true;
  } else if (Is(content.error(), sys::FileTooLarge())) {
    readErr = Errorf("persona draft is larger than {} bytes; shorten it in the editor",
                     kPersonaDocumentLimit);
  } else {
    readErr = content.error();
  }
  return Join({runErr, restoreErr, readErr});
}

// Takes the file's path but removes the whole directory around it, with everything inside. It must
// therefore only be given a path made by Run, whose directory was created for this one draft. An
// empty path, or a bare file name without a directory, does nothing, and a directory that is
// already gone is no error.
Error removePersonaDraft(const std::string& path) {
  if (path.empty()) return {};
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) return {};
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec) return Errorf("remove {}: {}", dir.string(), ec.message());
  return {};
}

terminalui::Cmd discardPersonaDraftCmd(std::string path) {
  return [path = std::move(path)]() -> terminalui::Msg {
    // Nothing waits for the answer: a directory that cannot be removed stays
    // behind in the temporary directory, which is the user's own.
    IgnoreError(removePersonaDraft(path));
    return {};
  };
}

// The generation is captured now and travels with the answer, so handleEditorFinished can tell
// whether the page has moved on meanwhile.
terminalui::Cmd PersonasPageModel::editorCmd() const {
  const int64_t gen = Generation;
  const std::string path = Draft ? Draft->Path : std::string();
  auto words = personaEditorWords();
  if (!words.ok()) {
    return [err = words.error(), path, gen]() -> terminalui::Msg {
      // The known path goes back along with the error, because the handler stores whatever path
      // the message carries.
      return personaEditorFinishedMsg{.Err = err, .Path = path, .Gen = gen};
    };
  }
  // Shared between the terminal program that runs it and the callback that reads its results, so
  // it lives until both are done.
  auto run = std::make_shared<personaEditorProcess>(std::move(*words), Graphemes,
                                                    Draft ? Draft->Text : std::string(), path);
  return terminalui::Exec(run, [run, gen](veltra::Error err) -> terminalui::Msg {
    return personaEditorFinishedMsg{.Err = std::move(err),
                                    .Text = run->text(),
                                    .Path = run->path(),
                                    .Gen = gen,
                                    .Read = run->read()};
  });
}

}  // namespace veltra::tuiintegrations
