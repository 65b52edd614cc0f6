#include "daemon/detail/pages.hpp"

namespace veltra::daemon {

Result<PageDocument> decodePageDocument(std::string_view) {
  return New("page documents are not built yet");
}
Result<PageDocument> readResultPage(std::string_view, std::string_view, std::string_view) {
  return New("page documents are not built yet");
}

}  // namespace veltra::daemon
