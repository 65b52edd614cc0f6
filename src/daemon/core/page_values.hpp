// Small client records made from parts of daemon replies: the rows and
// glances that extensions show beside a session, the pages that extensions
// and the daemon declare with their actions, generic JSON values carried in
// pages, the marker of a session that moved to another daemon, and a
// session's context size.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/declare.hpp"
#include "protocol/records_account.hpp"

namespace veltra::daemon {

// How a row wants to be shown ("info", "warning", ...), as the daemon sent it.
using PageTone = std::string;

// One row of a glance or page. It keeps the wire row it came from (with its
// optional resource: etag, url, value) for later reads and actions.
class PageRow {
 public:
  PageRow() = default;
  explicit PageRow(protocol::PageRow wire);

  std::string ID;
  std::string Text;
  std::string Badge;   // empty when the daemon sent null
  std::string Detail;  // empty when the daemon sent null
  PageTone Tone;

  const protocol::PageRow& Wire() const { return wire_; }

 private:
  protocol::PageRow wire_;
};
// Written under the members' own names; the wire row stays private.
template <typename R = PageRow>
constexpr auto JsonFields(const PageRow*) {
  using namespace json;
  return Fields("daemon.PageRow", Field(&R::ID, "ID", Required), Field(&R::Text, "Text", Required),
                Field(&R::Badge, "Badge", Required), Field(&R::Detail, "Detail", Required),
                Field(&R::Tone, "Tone", Required));
}

// A compact view that an extension shows beside a session.
struct PageGlance {
  std::string Title;
  std::vector<PageRow> Rows;  // in the daemon's order
  std::string URL;
};
template <typename R = PageGlance>
constexpr auto JsonFields(const PageGlance*) {
  using namespace json;
  return Fields("daemon.PageGlance", Field(&R::Title, "Title", Required),
                Field(&R::Rows, "Rows", MayBeNull), Field(&R::URL, "URL", Required));
}

// An action offered on a page.
struct PageAction {
  std::string ID;
  std::string Key;  // the keyboard hint; empty when null
  std::string Label;
  std::string Confirmation;  // empty when null
  bool Row = false;          // the action works on a selected row
  bool Confirm = false;      // a confirmation is asked for, even with an empty text
  std::vector<protocol::FormField> Fields;
  protocol::ActionOperation Operation;
};

struct Session;   // session.hpp
struct pageRead;  // detail/pages.hpp

// The values of a filled form (a page action's fields or a slash command's
// arguments): field name to exactly one raw JSON text. An optional field that
// was not given has no entry.
using FormMap = std::map<std::string, std::string>;

// An extension or daemon page as shown.
struct PageDocument {
  std::optional<PageGlance> Glance;
  std::string Title;
  std::string Summary;
  std::string Empty;  // shown when there are no rows
  std::vector<PageRow> Rows;
  std::vector<PageAction> Actions;
  // The session the page was loaded for; none for a page without one.
  std::shared_ptr<const daemon::Session> Session;
  // What reads the page again: set by the call that loaded it, none for a
  // page built from a mutation's reply (which cannot be refreshed).
  std::shared_ptr<const pageRead> read;
};

// A generic JSON value carried inside a page: objects are maps, arrays lists,
// numbers keep their decimal text exactly as written.
struct DynamicValue {
  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool Bool = false;
  std::string Text;  // a number's decimal text, or a string
  std::vector<DynamicValue> Array;
  std::map<std::string, DynamicValue> Object;

  friend bool operator==(const DynamicValue&, const DynamicValue&) = default;
};
// Written as the JSON value it holds: object members in key order, numbers as
// their text. A number text that is not a JSON number fails the writer.
void JsonEncode(json::Writer& w, const DynamicValue& v);

// The session was moved to another daemon. At is the epoch when the daemon's
// time does not parse.
struct SessionMoved {
  std::chrono::system_clock::time_point At{};
  std::string Host;
  std::string Workspace;
  std::string TransferID;
};

// The size records are written under their members' own names.
struct SizeCorrection {
  int64_t PerMille = 0;
  bool Calibrated = false;  // "calibrated" rather than "provisional"
  int64_t Reports = 0;
};
template <typename R = SizeCorrection>
constexpr auto JsonFields(const SizeCorrection*) {
  using namespace json;
  return Fields("daemon.SizeCorrection", Field(&R::PerMille, "PerMille", Required),
                Field(&R::Calibrated, "Calibrated", Required),
                Field(&R::Reports, "Reports", Required));
}

struct MeasuredSize {
  int64_t Tokens = 0;
  bool Counted = false;  // from the count endpoint rather than reported usage
};
template <typename R = MeasuredSize>
constexpr auto JsonFields(const MeasuredSize*) {
  using namespace json;
  return Fields("daemon.MeasuredSize", Field(&R::Tokens, "Tokens", Required),
                Field(&R::Counted, "Counted", Required));
}

struct EstimatedSize {
  int64_t Tokens = 0;
  std::optional<SizeCorrection> Correction;
};
template <typename R = EstimatedSize>
constexpr auto JsonFields(const EstimatedSize*) {
  using namespace json;
  return Fields("daemon.EstimatedSize", Field(&R::Tokens, "Tokens", Required),
                Field(&R::Correction, "Correction", MayBeNull));
}

// The context size of a session.
struct Size {
  int64_t Tokens = 0;
  std::optional<MeasuredSize> Measured;
  std::optional<EstimatedSize> Estimated;
};
template <typename R = Size>
constexpr auto JsonFields(const Size*) {
  using namespace json;
  return Fields("daemon.Size", Field(&R::Tokens, "Tokens", Required),
                Field(&R::Measured, "Measured", MayBeNull),
                Field(&R::Estimated, "Estimated", MayBeNull));
}

}  // namespace veltra::daemon
