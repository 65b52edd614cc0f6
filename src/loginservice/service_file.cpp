#include "loginservice/service_file.hpp"

namespace veltra::loginservice {

Result<FileInfo> statServiceFile(const std::string&) { return New("not implemented"); }
Result<FileInfo> publishServiceFile(const std::string&, std::string_view) {
  return New("not implemented");
}
Result<std::string> readServiceFile(const std::string&) { return New("not implemented"); }

}  // namespace veltra::loginservice
