#include "loginservice/unit_quoting.hpp"

#include "loginservice/detail/unit_quoting.hpp"

namespace veltra::loginservice {

std::string unitQuote(std::string_view) { return {}; }
Result<std::vector<std::string>> splitWords(std::string_view) { return New("not implemented"); }
Result<std::string> unquoteLiteral(std::string_view) { return New("not implemented"); }

}  // namespace veltra::loginservice
