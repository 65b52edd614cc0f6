// Decodes arbitrary bytes as each record family the client reads from daemon
// replies and from the home directory, in turn: an input receipt, a session
// record, a problem reply, the web gateway's web.json and a history page,
// each the way its reader takes it. Whatever a decoder accepts must survive a
// round trip (its encoding is accepted again and encodes to the same bytes),
// and the steps after decoding (the receipt's and the session's checks, a
// history page turned into events) must not fail in any other way than with
// an error value.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "daemon/core/receipts.hpp"
#include "daemon/core/rpc/decode.hpp"
#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/operation.hpp"
#include "daemon/core/rpc/receipts.hpp"
#include "daemon/core/rpc/session.hpp"
#include "daemon/stream/detail/history.hpp"
#include "platform/json/codec.hpp"
#include "protocol/builders.hpp"
#include "protocol/records_input.hpp"
#include "protocol/records_session.hpp"
#include "webui/manifest.hpp"

// The readers' network side, which decoding never reaches, is stood in for,
// and so is the session read's request builder.
#include "daemon_offline.hpp"

namespace veltra::protocol {
Result<http::Request> NewGetSessionRequest(std::string_view, std::string_view,
                                           const GetSessionParams*) {
  __builtin_trap();
}
}  // namespace veltra::protocol

namespace {

namespace json = veltra::json;
namespace daemon = veltra::daemon;
namespace protocol = veltra::protocol;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// A record that decodeRequired accepted encodes, and its encoding is
// accepted again and encodes to the same bytes.
template <typename T>
void roundTrip(const T& record) {
  auto written = json::Encode(record);
  check(written.ok());
  T again;
  check(!daemon::decodeRequired(*written, again));
  check(json::Encode(again).value_or("?") == *written);
}

// An input receipt, as the submission and the receipt reads take it.
void inputReceipt(std::string_view body) {
  daemon::InputReceipt receipt;
  protocol::Input& in = receipt;
  if (daemon::decodeRequired(body, in)) return;
  roundTrip(in);
  if (daemon::validInput(in)) return;
  // A valid receipt is either accepted or rejected, and only a rejected one
  // carries a rejection.
  const veltra::Error rejected = receipt.Rejection();
  check(static_cast<bool>(rejected) == (in.Admission == "rejected"));
  if (rejected) check(veltra::As<daemon::APIError>(rejected) != nullptr);
  check(receipt.InputOrder() >= 0);
}

// A full session record: strict decoding, its checks, the client's value.
void sessionRecord(std::string_view body) {
  protocol::Session wire;
  if (daemon::decodeRequired(body, wire)) return;
  roundTrip(wire);
  auto session = daemon::decodeSession(body);
  if (!session.ok()) return;
  check(session->ID == wire.ID && !session->ID.empty());
}

// A problem reply, read leniently: never a failure, always the status given.
void problemReply(std::string_view body) {
  for (int status : {400, 409, 503}) {
    const veltra::Error err = daemon::decodeAPIError(status, body);
    const auto* api = veltra::As<daemon::APIError>(err);
    check(api != nullptr);
    check(api->StatusCode == status);
    const daemon::APIError record = daemon::parseAPIError(status, body);
    check(record.StatusCode == status && record.Code == api->Code);
  }
}

// web.json, decoded as ReadManifest decodes the file's bytes; an accepted
// manifest is written and read back unchanged.
void manifest(std::string_view bytes) {
  veltra::webui::Manifest m;
  json::DecodeOptions options;
  options.mode = json::DecodeMode::Plain;
  if (json::Decode(bytes, m, options)) return;
  auto written = json::Encode(m);
  check(written.ok());
  veltra::webui::Manifest again;
  check(!json::Decode(*written, again, options));
  check(again == m);
  check(json::Encode(again).value_or("?") == *written);
}

// A history page, then its entries split into parts and turned into events
// (the content fetch between them needs the daemon and is left out).
void historyPage(std::string_view body) {
  protocol::HistoryPage page;
  if (daemon::decodeRequired(body, page)) return;
  roundTrip(page);
  auto entries = daemon::decodeHistoryEntries(page.Items);
  if (!entries.ok()) return;
  check(entries->size() == page.Items.size());
  auto events = daemon::historyEvents(*entries);
  (void)events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  inputReceipt(input);
  sessionRecord(input);
  problemReply(input);
  manifest(input);
  historyPage(input);
  return 0;
}
