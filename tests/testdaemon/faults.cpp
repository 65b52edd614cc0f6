/*
 * Reads fault rules and daemon controls from JSON, chooses the rules that act on a request, and
 * builds the damaged, padded or problem bodies. ParseControl hands each entry of "rules" to
 * parseRule and gives up at the first error, so a caller never sees a half-read control.
 * FaultSet::Take turns the rules a set holds into one request's plan and uses up their counts, so
 * it changes the set on each match; it takes no lock itself. The body builders at the end keep no
 * state and work on text alone.
 */
#include "testdaemon/faults.hpp"

#include <array>
#include <utility>

#include "platform/json/reader.hpp"
#include "platform/json/writer.hpp"
#include "platform/quote.hpp"
#include "testdaemon/control_json.hpp"

namespace veltra::testdaemon {

namespace {

// Read in both directions: parseRule looks up the kind by name, FaultKindName the name by kind. A
// new kind needs an entry here and the array size raised with it; a size larger than the list
// would leave an entry with an empty name.
constexpr std::array<std::pair<FaultKind, std::string_view>, 13> kKindNames = {{
    {FaultKind::kDropBefore, "drop_before"},
    {FaultKind::kDropAfter, "drop_after"},
    {FaultKind::kDelay, "delay"},
    {FaultKind::kTruncatedJson, "truncated_json"},
    {FaultKind::kWrongType, "wrong_type"},
    {FaultKind::kCutBody, "cut_body"},
    {FaultKind::kProblem, "problem"},
    {FaultKind::kOversized, "oversized"},
    {FaultKind::kStatus, "status"},
    {FaultKind::kBody, "body"},
    {FaultKind::kEncoding, "content_encoding"},
    {FaultKind::kHoldInput, "hold_input"},
    {FaultKind::kRejectInput, "reject_input"},
}};

// Members may come in any order, and those not given keep the defaults of FaultRule. An unknown
// member is an error, so a misspelt one cannot silently weaken a test.
Result<FaultRule> parseRule(const json::Value& v) {
  if (!v.IsObject()) return New("expected an object");
  FaultRule rule;
  bool has_kind = false;
  for (const auto& m : v.Members()) {
    std::string key;
    m.key.AppendString(key);
    Error err;
    if (key == "kind") {
      std::string name;
      err = readString(m.value, key, name);
      if (!err) {
        // Reset so that a repeated "kind" with an unknown name is refused instead of passing on
        // the strength of the earlier one.
        has_kind = false;
        for (const auto& [kind, text] : kKindNames) {
          if (text == name) {
            rule.kind = kind;
            has_kind = true;
          }
        }
        if (!has_kind) err = Errorf("kind: unknown fault {}", Quote(name));
      }
    } else if (key == "method") {
      err = readString(m.value, key, rule.method);
    } else if (key == "path") {
      err = readString(m.value, key, rule.path);
    } else if (key == "count") {
      err = readInt(m.value, key, rule.count);
      // 0 is allowed and means no limit: Take never removes such a rule.
      if (!err && rule.count < 0) err = memberError(key, "a count of 0 or more");
    } else if (key == "delay_ms") {
      err = readInt(m.value, key, rule.delay_ms);
    } else if (key == "member") {
      err = readString(m.value, key, rule.member);
    } else if (key == "bytes") {
      err = readInt(m.value, key, rule.bytes);
      if (!err && rule.bytes < 0) err = memberError(key, "a count of 0 or more");
    } else if (key == "status") {
      err = readInt(m.value, key, rule.status);
      if (!err && (rule.status < 200 || rule.status > 599)) {
        err = memberError(key, "a status from 200 to 599");
      }
    } else if (key == "code") {
      err = readString(m.value, key, rule.code);
    } else if (key == "detail") {
      err = readString(m.value, key, rule.detail);
    } else if (key == "title") {
      err = readString(m.value, key, rule.title);
    } else if (key == "decision") {
      // Kept as raw JSON of any type, since ProblemBody inserts it unquoted.
      rule.decision.assign(m.value.Raw());
    } else if (key == "body") {
      err = readString(m.value, key, rule.body);
    } else if (key == "content_type") {
      err = readString(m.value, key, rule.content_type);
    } else if (key == "encoding") {
      err = readString(m.value, key, rule.encoding);
    } else if (key == "headers") {
      if (!m.value.IsObject()) {
        err = memberError(key, "an object");
      } else {
        for (const auto& hm : m.value.Members()) {
          std::string name, value;
          hm.key.AppendString(name);
          err = readString(hm.value, "headers." + name, value);
          // Leaves only the inner loop; err stays set and is returned by the check after the
          // chain.
          if (err) break;
          rule.headers.emplace_back(std::move(name), std::move(value));
        }
      }
    } else {
      err = Errorf("unknown member {}", Quote(key));
    }
    if (err) return err;
  }
  // Checks that involve the whole rule wait until every member is read, because "encoding" may
  // come before or after "kind".
  if (!has_kind) return New("kind: required");
  if (rule.kind == FaultKind::kEncoding && rule.encoding.empty()) {
    return New("encoding: required for content_encoding");
  }
  return rule;
}

}  // namespace

std::string_view FaultKindName(FaultKind kind) {
  for (const auto& [k, name] : kKindNames) {
    if (k == kind) return name;
  }
  return "unknown";
}

bool FaultRule::Matches(std::string_view req_method, std::string_view req_path) const {
  if (!method.empty() && method != req_method) return false;
  if (path.empty()) return !req_path.starts_with("/testdaemon/");
  if (path.back() == '*') {
    return req_path.starts_with(std::string_view(path).substr(0, path.size() - 1));
  }
  return path == req_path;
}

// Rules are tried in the order they are held. Delays add up (100 and 50 give 150) and a hold is a
// flag, so both combine with an action, but only the first other matching rule becomes the action.
// Later ones are not used up: of two matching "problem" rules with count 1, the first answers this
// request and the second the next.
FaultPlan FaultSet::Take(std::string_view method, std::string_view path) {
  FaultPlan plan;
  for (auto it = rules_.begin(); it != rules_.end();) {
    bool used = false;
    if (it->Matches(method, path)) {
      if (it->kind == FaultKind::kDelay) {
        plan.delay_ms += it->delay_ms;
        used = true;
      } else if (it->kind == FaultKind::kHoldInput) {
        plan.hold_input = true;
        used = true;
      } else if (!plan.action) {
        // A copy, because the rule itself may be erased a few lines below; its count is the one
        // from before this use.
        plan.action = *it;
        used = true;
      }
    }
    // The order of the tests matters: the count drops only for a rule that was used and has a
    // limit. A count of 2 goes to 1 and stays, then to 0 and is erased. Erasing yields the next
    // position, which is why the loop header has no increment.
    if (used && it->count > 0 && --it->count == 0) {
      it = rules_.erase(it);
    } else {
      ++it;
    }
  }
  return plan;
}

Result<Control> ParseControl(std::string_view text) {
  auto doc = json::Parse(text);
  if (!doc.ok()) return Wrap(doc.error(), "fault control");
  json::Value root = doc->Root();
  if (!root.IsObject()) return New("fault control: expected a JSON object");
  Control c;
  for (const auto& m : root.Members()) {
    std::string key;
    m.key.AppendString(key);
    Error err;
    if (key == "clear") {
      err = readBool(m.value, key, c.clear);
    } else if (key == "rules") {
      if (!m.value.IsArray()) {
        err = memberError(key, "an array");
      } else {
        size_t i = 0;
        for (const auto& e : m.value.Elements()) {
          auto rule = parseRule(e);
          if (!rule.ok()) {
            // The index tells which rule failed: a bad third rule is reported under rules[2].
            err = Wrap(rule.error(), fmt::format("rules[{}]", i));
            break;
          }
          c.rules.push_back(std::move(rule).value());
          ++i;
        }
      }
    } else if (key == "rotate_token") {
      err = readBool(m.value, key, c.rotate_token);
    } else if (key == "restart") {
      err = readBool(m.value, key, c.restart);
    } else if (key == "new_port") {
      err = readBool(m.value, key, c.new_port);
    } else if (key == "state") {
      std::string state;
      err = readString(m.value, key, state);
      // Assigned even when reading failed, which does no harm as the error return below discards
      // c.
      c.state = std::move(state);
    } else if (key == "protocol") {
      int64_t protocol = 0;
      err = readInt(m.value, key, protocol);
      c.protocol = protocol;
    } else if (key == "compress_replies") {
      bool on = false;
      err = readBool(m.value, key, on);
      c.compress_replies = on;
    } else if (key == "capabilities") {
      if (!m.value.IsObject()) {
        err = memberError(key, "an object");
      } else {
        std::map<std::string, int64_t> caps;
        for (const auto& cm : m.value.Members()) {
          std::string name;
          cm.key.AppendString(name);
          int64_t level = 0;
          err = readInt(cm.value, "capabilities." + name, level);
          if (err) break;
          // A capability named twice keeps the last level.
          caps[std::move(name)] = level;
        }
        c.capabilities = std::move(caps);
      }
    } else {
      err = Errorf("unknown member {}", Quote(key));
    }
    if (err) return Wrap(err, "fault control");
  }
  // Checked after the loop so that "new_port" may stand before "restart".
  if (c.new_port && !c.restart) return New("fault control: new_port needs restart");
  return c;
}

// Splices the replacement in by the value's byte offset, leaving the rest of the body byte for
// byte as it was. With member "id", {"id":"a","n":1} becomes {"id":12345,"n":1}. An empty member
// name picks the first member; a body that is not an object, or lacks the member, gives "[]",
// which is itself the wrong type for a client expecting an object.
std::string DamageMember(std::string_view body, std::string_view member) {
  auto doc = json::Parse(body);
  if (!doc.ok() || !doc->Root().IsObject()) return "[]";
  json::Value root = doc->Root();
  std::optional<json::Value> target;
  if (member.empty()) {
    for (const auto& m : root.Members()) {
      target = m.value;
      break;
    }
  } else {
    target = root.Find(member);
  }
  if (!target) return "[]";
  // A string becomes a number and anything else, null included, a string, so the type always
  // changes while the body still parses.
  std::string_view replacement = target->IsString() ? "12345" : "\"wrong type\"";
  std::string out;
  out.reserve(body.size() + replacement.size());
  out.append(body.substr(0, target->Offset()));
  out.append(replacement);
  out.append(body.substr(target->Offset() + target->Raw().size()));
  return out;
}

// The result is exactly the asked number of bytes. The frame takes 10, so 12 gives {"pad":"xx"}.
std::string PaddedObject(size_t bytes) {
  constexpr std::string_view kOpen = "{\"pad\":\"";
  constexpr std::string_view kClose = "\"}";
  // Below 10 bytes the frame does not fit and the unsigned subtraction below would wrap round, so
  // the result is plain filler that is not JSON.
  if (bytes < kOpen.size() + kClose.size()) return std::string(bytes, 'x');
  std::string out;
  out.reserve(bytes);
  out.append(kOpen);
  out.append(bytes - kOpen.size() - kClose.size(), 'x');
  out.append(kClose);
  return out;
}

// The three texts are quoted and always present, even when empty. The decision goes in as it
// stands, so it must already be valid JSON, and is left out when empty.
std::string ProblemBody(std::string_view code, std::string_view detail, std::string_view title,
                        std::string_view decision) {
  std::string body;
  body.reserve(64 + code.size() + detail.size() + title.size() + decision.size());
  body.append("{\"code\":");
  json::AppendQuotedString(body, code);
  body.append(",\"detail\":");
  json::AppendQuotedString(body, detail);
  body.append(",\"title\":");
  json::AppendQuotedString(body, title);
  if (!decision.empty()) {
    body.append(",\"decision\":");
    body.append(decision);
  }
  body.append("}");
  return body;
}

}  // namespace veltra::testdaemon
