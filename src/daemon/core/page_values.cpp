/*
 * Turns decoded wire records into the client's own page, glance, moved-session and size records,
 * and refuses replies whose parts do not agree. A page is built action by action, and its row
 * actions are recognized from their bindings and form defaults. Generic JSON goes through a
 * mutually recursive pair that fills DynamicValue in place, and a matching recursive writer turns
 * it back into text. The shell command and side question checks build nothing: they return an
 * empty Error for a consistent record. No state is kept between calls.
 */
#include "daemon/core/page_values.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "daemon/core/rpc/errors.hpp"
#include "daemon/core/rpc/page_values.hpp"
#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"
#include "platform/rfc3339.hpp"
#include "platform/strings.hpp"
#include "platform/utf8.hpp"

namespace veltra::daemon {

// The strings are copied before wire is moved from: members are initialized in declaration order
// and wire_ is declared last. Declaring wire_ earlier in the class would leave the other members
// reading a moved-from record.
PageRow::PageRow(protocol::PageRow wire)
    : ID(wire.ID),
      Text(wire.Text),
      Badge(wire.Badge.value_or("")),
      Detail(wire.Detail.value_or("")),
      Tone(wire.Tone),
      wire_(std::move(wire)) {}

// ---- glances and pages -------------------------------------------------------------------

PageGlance glanceValue(const protocol::Glance& wire) {
  PageGlance g;
  g.Title = wire.Title;
  g.URL = wire.URL;
  g.Rows.reserve(wire.Rows.size());
  for (const auto& row : wire.Rows) g.Rows.emplace_back(row);
  return g;
}

// Glances with equal titles keep the order in which the daemon sent them, because the sort is
// stable.
std::vector<PageGlance> glancesValue(const std::vector<protocol::Glance>& wire) {
  std::vector<PageGlance> out;
  out.reserve(wire.size());
  for (const auto& g : wire) out.push_back(glanceValue(g));
  // std::string compares as unsigned bytes: "Zed" sorts before "alpha".
  std::stable_sort(out.begin(), out.end(),
                   [](const PageGlance& a, const PageGlance& b) { return a.Title < b.Title; });
  return out;
}

namespace {

// A binding value reads as an object with a text "source" (matched as the
// ordinary reading rules match a member: by exact name, else without regard
// to case); null reads as an object without one. Sets source; false when the
// value does not read so.
bool bindingSource(const json::RawValue& raw, std::string& source) {
  // The caller reuses one string for all bindings, so a "row" left from the previous binding must
  // not survive into a value without a source.
  source.clear();
  auto doc = json::Parse(raw.text.empty() ? std::string_view("null") : raw.text);
  if (!doc.ok()) return false;
  const json::Value v = doc->Root();
  if (v.IsNull()) return true;
  if (!v.IsObject()) return false;
  // Both spellings are collected over the whole object, so member order does not matter:
  // {"source":"row","Source":"x"} gives "row" either way round. Among members of the same class
  // the last one wins.
  std::optional<json::Value> exact, folded;
  std::string scratch;
  for (const json::Member m : v.Members()) {
    const std::string_view key = m.key.StringView(scratch);
    if (key == "source") {
      exact = m.value;
    } else if (EqualFoldASCII(key, "source")) {
      folded = m.value;
    }
  }
  const std::optional<json::Value>& found = exact ? exact : folded;
  if (!found || found->IsNull()) return true;
  if (!found->IsString()) return false;
  found->AppendString(source);
  return true;
}

}  // namespace

// One malformed action or binding fails the whole page, so no partly built document is returned.
// Session and read stay unset here.
Result<PageDocument> pageValue(const protocol::PageDescriptor& wire) {
  // The wire record cannot hold a missing list, so only the title is left to
  // check here.
  if (wire.Title.empty()) return newResponseFieldError("page descriptor");
  PageDocument doc;
  doc.Title = wire.Title;
  doc.Summary = wire.Summary;
  doc.Empty = wire.EmptyState;
  doc.Rows.reserve(wire.Rows.size());
  for (const auto& row : wire.Rows) doc.Rows.emplace_back(row);
  doc.Actions.reserve(wire.Actions.size());
  std::string source;
  for (const auto& a : wire.Actions) {
    if (a.ID.empty() || a.Operation.PathTemplate.empty()) {
      return newResponseFieldError("page action");
    }
    PageAction action;
    // A "row" source in any of the four binding groups makes the action a row action. The loops do
    // not stop at the first match, since the remaining bindings must still be checked for shape.
    for (const auto* bindings :
         {&a.Operation.Body, &a.Operation.Query, &a.Operation.Path, &a.Operation.Headers}) {
      for (const auto& [name, value] : *bindings) {
        if (!bindingSource(value, source)) return newResponseFieldError("page action binding");
        if (source == "row") action.Row = true;
      }
    }
    for (const auto& f : a.Fields) {
      if (f.DefaultBinding && f.DefaultBinding->Source == "row") action.Row = true;
    }
    action.ID = a.ID;
    action.Key = a.KeyboardHint.value_or("");
    action.Label = a.Label;
    action.Confirmation = a.Confirmation.value_or("");
    // Taken from presence, not from the text: a confirmation of "" gives Confirm true with an
    // empty Confirmation, while null gives Confirm false.
    action.Confirm = a.Confirmation.has_value();
    action.Fields = a.Fields;
    action.Operation = a.Operation;
    doc.Actions.push_back(std::move(action));
  }
  if (wire.Glance) doc.Glance = glanceValue(*wire.Glance);
  return doc;
}

// ---- generic values ------------------------------------------------------------------------

namespace {

// Every JSON value has its dynamic form: the value is built where it will
// stay, element by element and member by member, instead of each being made
// and then moved into its container.
void dynamicInto(json::Value v, DynamicValue& out) {
  // Expects out to be freshly made or cleared: the Null case writes nothing and strings are
  // appended, so leftovers of an earlier value would show through.
  switch (v.kind()) {
    case json::Kind::Null:
      break;
    case json::Kind::Bool:
      out.kind = DynamicValue::Kind::Bool;
      out.Bool = v.AsBool();
      break;
    case json::Kind::Number:
      out.kind = DynamicValue::Kind::Number;
      out.Text.assign(v.NumberText());
      break;
    case json::Kind::String:
      out.kind = DynamicValue::Kind::String;
      v.AppendString(out.Text);
      break;
    case json::Kind::Array:
      out.kind = DynamicValue::Kind::Array;
      out.Array.reserve(v.size());
      // The reference from emplace_back stays valid during the recursion, which grows only the new
      // element's own containers and not this array.
      for (const json::Value e : v.Elements()) dynamicInto(e, out.Array.emplace_back());
      break;
    case json::Kind::Object:
      out.kind = DynamicValue::Kind::Object;
      dynamicMembersInto(v, out.Object);
      break;
  }
}

}  // namespace

void dynamicMembersInto(json::Value object, std::map<std::string, DynamicValue>& out) {
  std::string key;
  for (const json::Member m : object.Members()) {
    key.clear();
    m.key.AppendString(key);
    // A repeated name keeps its last value, as decoding does.
    auto [it, inserted] = out.try_emplace(key);
    // Needed because dynamicInto does not clear its target: for {"a":[1],"a":2} the second "a"
    // would otherwise become a Number that still holds the array [1].
    if (!inserted) it->second = DynamicValue();
    dynamicInto(m.value, it->second);
  }
}

// The result owns copies of all its text, so it outlives both the parsed document and the bytes.
Result<DynamicValue> dynamicValue(std::string_view bytes) {
  auto doc = json::Parse(bytes);
  if (!doc.ok()) return newResponseFieldError("JSON value");
  return dynamicValue(doc->Root());
}

Result<DynamicValue> dynamicValue(json::Value value) {
  DynamicValue out;
  dynamicInto(value, out);
  return out;
}

// Overwrites a value that may already be in use. When neither the old nor the new value involves a
// filled container, the fields are reset one by one, which lets Text keep its buffer; otherwise
// the whole value is replaced. Either way dynamicInto starts from a Null value.
void dynamicAssign(json::Value value, DynamicValue& out) {
  if (value.IsArray() || value.IsObject() || !out.Array.empty() || !out.Object.empty()) {
    out = DynamicValue();
  } else {
    out.kind = DynamicValue::Kind::Null;
    out.Bool = false;
    out.Text.clear();
  }
  dynamicInto(value, out);
}

namespace {

void writeDynamic(json::Writer& w, const DynamicValue& v) {
  switch (v.kind) {
    case DynamicValue::Kind::Null:
      w.Null();
      break;
    case DynamicValue::Kind::Bool:
      w.Bool(v.Bool);
      break;
    case DynamicValue::Kind::Number:
      // Checked as one JSON value by the writer, so a text that is not a
      // number (or is empty) fails the writing rather than the output.
      if (v.Text.empty() || !(v.Text[0] == '-' || (v.Text[0] >= '0' && v.Text[0] <= '9'))) {
        // Catches text such as "true", which is a JSON value in its own right and would silently
        // turn a number into a Bool.
        w.Fail(Errorf("invalid number literal {}", Quote(v.Text)));
        return;
      }
      w.Raw(v.Text);
      break;
    case DynamicValue::Kind::String:
      w.String(v.Text);
      break;
    case DynamicValue::Kind::Array:
      w.BeginArray();
      for (const DynamicValue& e : v.Array) writeDynamic(w, e);
      w.EndArray();
      break;
    case DynamicValue::Kind::Object:
      w.BeginObject();
      for (const auto& [key, member] : v.Object) {
        w.Key(key);
        writeDynamic(w, member);
      }
      w.EndObject();
      break;
  }
}

}  // namespace

void JsonEncode(json::Writer& w, const DynamicValue& v) { writeDynamic(w, v); }

// Writing does not stop the recursion on a failure; the writer remembers it, and the check after
// the walk discards the partial text.
Result<std::string> encodeDynamicValue(const DynamicValue& value, int indent) {
  std::string out;
  json::Writer w(out, indent);
  writeDynamic(w, value);
  if (!w.ok()) return w.error();
  return out;
}

// ---- session records ------------------------------------------------------------------------

namespace {

// 16 << 20 is 16,777,216 bytes. All three limits count bytes, not characters.
constexpr int64_t kMaxShellOutputBytes = 16 << 20;
constexpr size_t kMaxQuestionBytes = 16384;
constexpr size_t kMaxAnswerBytes = 65536;

}  // namespace

// Output may be shorter than the reported total but not longer: 100 bytes held with OutputBytes
// 5000 pass, the reverse fails. A negative OutputBytes fails the same comparison, since a size is
// at least 0.
Error validShellCommand(const protocol::ShellCommand& wire) {
  const auto outputBytes = static_cast<int64_t>(wire.Output.size());
  if (wire.ID.empty() || wire.Command.empty() || !ValidUTF8(wire.Output) ||
      outputBytes > wire.OutputBytes || wire.OutputBytes > kMaxShellOutputBytes) {
    return newResponseFieldError("shell command");
  }
  const std::string& s = wire.Status;
  if (s == "running") {
    if (wire.ExitCode || wire.HistorySeq) return newResponseFieldError("shell command status");
    return {};
  }
  if (s == "completed" || s == "failed" || s == "cancelled" || s == "interrupted") {
    // A finished command may lack a history sequence, but one that is given must be positive. The
    // exit code is not checked against the status.
    if (wire.HistorySeq && *wire.HistorySeq <= 0) {
      return newResponseFieldError("shell command history sequence");
    }
    return {};
  }
  return newResponseFieldError("shell command status");
}

Error validSideQuestion(const protocol::SideQuestion& wire) {
  const std::string& q = wire.Question;
  if (wire.ID.empty() || q.empty() || q.size() > kMaxQuestionBytes || !ValidUTF8(q) ||
      q.find('\0') != std::string::npos || wire.AskedAt < 0) {
    return newResponseFieldError("side question");
  }
  const std::string& s = wire.Status;
  // Only an answered question may name a continuation session, and the name must not be empty.
  if (wire.ContinuationSessionID && (wire.ContinuationSessionID->empty() || s != "answered")) {
    return newResponseFieldError("side question continuation");
  }
  const bool answer = wire.Answer.has_value();
  const bool error = wire.Error.has_value();
  // Starts false so that an unknown status is refused. Each known status fixes which of answer and
  // error may be present: neither, only the answer, or only the error.
  bool ok = false;
  if (s == "running" || s == "cancelled") {
    ok = !answer && !error;
  } else if (s == "answered") {
    // An empty answer is accepted, whereas a failed question needs a non-empty error text.
    ok = answer && !error && ValidUTF8(*wire.Answer) && wire.Answer->size() <= kMaxAnswerBytes;
  } else if (s == "failed") {
    ok = !answer && error && !wire.Error->empty();
  }
  if (!ok) return newResponseFieldError("side question status");
  return {};
}

std::optional<SessionMoved> movedValue(const std::optional<protocol::SessionMoved>& wire) {
  if (!wire) return std::nullopt;
  SessionMoved m;
  m.Host = wire->Host;
  m.Workspace = wire->Workspace;
  m.TransferID = wire->TransferID;
  if (auto at = ParseRFC3339Time(wire->At); at.ok()) m.At = *at;
  return m;
}

Result<Size> sizeOf(const protocol::Size& wire) {
  Size out;
  out.Tokens = wire.Tokens;
  if (wire.Measured) {
    const std::string& source = wire.Measured->Source;
    // Checked before the conversion because the record keeps only a bool: an unknown source would
    // otherwise pass as reported usage.
    if (source != "count_endpoint" && source != "reported_usage") {
      return newResponseFieldError("size source");
    }
    out.Measured = MeasuredSize{wire.Measured->Tokens, source == "count_endpoint"};
  }
  if (wire.Estimated) {
    EstimatedSize estimated;
    estimated.Tokens = wire.Estimated->Tokens;
    if (const auto& c = wire.Estimated->Correction) {
      // The same holds here: an unknown state would read as provisional. With state "calibrated",
      // PerMille 1100 and no report count, the correction becomes {1100, true, 0}.
      if (c->State != "provisional" && c->State != "calibrated") {
        return newResponseFieldError("size correction");
      }
      estimated.Correction =
          SizeCorrection{c->PerMille, c->State == "calibrated", c->Reports.value_or(0)};
    }
    out.Estimated = std::move(estimated);
  }
  return out;
}

}  // namespace veltra::daemon
