#include "daemon/page_forms.hpp"

#include "daemon/detail/page_forms.hpp"

namespace veltra::daemon {

namespace {
Error notYet() { return New("form fields are not built yet"); }
}  // namespace

Result<std::optional<std::string>> actionFieldValue(std::string_view, const protocol::FormField&) {
  return notYet();
}
size_t FormChoiceDefault(const protocol::FormField&) { return 0; }
Result<protocol::FormField> ResolveFormField(const PageRow*, const Session*,
                                             const protocol::FormField&) {
  return notYet();
}
Result<std::string> parseActionFieldByType(std::string_view, const protocol::FormField&) {
  return notYet();
}
Result<std::optional<std::string>> emptyActionFieldValue(const protocol::FormField&) {
  return notYet();
}
Error validateFormValue(std::string_view, const protocol::FormField&) { return notYet(); }
bool sameJSONValue(std::string_view, std::string_view) { return false; }

}  // namespace veltra::daemon
