// Stand-ins for Service operations whose files are still being written, so
// that the programs link meanwhile. The library's CMakeLists defines
// VELTRA_APP_UNBUILT_<method> only for a method that no other source of the
// package defines; once all four have their files this one can go.
#include "app/service.hpp"

namespace veltra::app {

#ifdef VELTRA_APP_UNBUILT_RunPrompt
Result<PromptReply> Service::RunPrompt(const Context&, const PromptRequest&) const {
  return New("running a prompt is not built yet");
}
#endif

#ifdef VELTRA_APP_UNBUILT_Models
Result<std::vector<std::string>> Service::Models(const Context&) const {
  return New("listing models is not built yet");
}
#endif

#ifdef VELTRA_APP_UNBUILT_Send
Result<daemon::SendResult> Service::Send(const Context&, std::string_view, std::string_view) const {
  return New("sending to a session is not built yet");
}
#endif

#ifdef VELTRA_APP_UNBUILT_Stop
Result<bool> Service::Stop(const Context&, std::string_view) const {
  return New("interrupting a session is not built yet");
}
#endif

}  // namespace veltra::app
