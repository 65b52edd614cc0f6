// Reads arbitrary bytes as the reply of a page operation, both as a declared
// page (decodePageDocument) and as a result page (readResultPage), and
// checks what must hold: a declared page that decodes obeys the conversion
// rules and is also what the result-page reader returns; any other JSON
// reply becomes a result page whose "Result" detail is JSON that reads back
// as the same value; bytes that are not JSON fail on "JSON value".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "daemon/settings/detail/pages.hpp"
#include "platform/json/reader.hpp"

namespace {

namespace json = veltra::json;
namespace daemon = veltra::daemon;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto declared = daemon::decodePageDocument(input);
  auto result = daemon::readResultPage(input, "title", "summary");

  if (declared.ok()) {
    check(!declared->Title.empty());
    for (const auto& action : declared->Actions) {
      check(!action.ID.empty() && !action.Operation.PathTemplate.empty());
    }
    check(result.ok() && result->Title == declared->Title &&
          result->Rows.size() == declared->Rows.size() &&
          result->Actions.size() == declared->Actions.size());
    return 0;
  }

  auto doc = json::Parse(input);
  if (!doc.ok()) {
    check(!result.ok());
    const auto* field = veltra::As<daemon::responseFieldError>(result.error());
    check(field != nullptr && field->field == "JSON value");
    return 0;
  }
  const json::Value root = doc->Root();
  if (root.IsObject() && root.Find("page")) {
    // The declared page failed, so the result page fails the same way.
    check(!result.ok());
    return 0;
  }
  check(result.ok());
  check(!result->Rows.empty() && result->Rows.size() <= 2);
  const daemon::PageRow& last = result->Rows.back();
  check(last.ID == "result" && last.Text == "Result" && last.Tone == "plain");
  auto original = daemon::dynamicValue(root);
  auto again = daemon::dynamicValue(last.Detail);
  check(original.ok() && again.ok() && *original == *again);
  if (result->Rows.size() == 2) {
    const daemon::PageRow& message = result->Rows.front();
    check(message.ID == "message" && !message.Detail.empty() &&
          message.Text == message.Detail.substr(0, message.Detail.find('\n')));
  }
  return 0;
}
