// A session family set over HTTP, for tests that run the test daemon as a
// process of its own: PUT /testdaemon/families/{root} with the family's
// revision and its rows, each made into a valid session summary.
//
//   {"revision": "rev-1",
//    "rows": [{"id": "root"}, {"id": "kid", "parent_id": "root", "name": "scout",
//              "phase": "running", "closed": false, "address": "scout@family"}]}
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testdaemon/collections.hpp"
#include "testdaemon/control_json.hpp"

namespace veltra::testdaemon {

namespace {

Result<AgentRow> parseRow(const json::Value& v, const std::string& root) {
  if (!v.IsObject()) return New("expected an object");
  AgentRow row;
  // The root comes from the URL alone. A "root_id" member in the row matches no branch below and
  // is refused as unknown.
  row.root_id = root;
  for (const auto& m : v.Members()) {
    std::string key;
    m.key.AppendString(key);
    Error err;
    if (key == "id") {
      err = readString(m.value, key, row.id);
    } else if (key == "parent_id") {
      // Read into a local because parent_id is optional: without the member it stays unset, and
      // Summary then writes parent_id null and role "root" instead of "child".
      std::string parent;
      err = readString(m.value, key, parent);
      row.parent_id = parent;
    } else if (key == "name") {
      err = readString(m.value, key, row.name);
    } else if (key == "phase") {
      err = readString(m.value, key, row.phase);
    } else if (key == "closed") {
      err = readBool(m.value, key, row.closed);
    } else if (key == "address") {
      std::string address;
      err = readString(m.value, key, address);
      row.address = address;
    } else if (key == "depth") {
      err = readInt(m.value, key, row.depth);
    } else {
      err = New(fmt::format("{}: unknown member", key));
    }
    if (err) return err;
  }
  // An absent id and an empty one are refused alike, since both leave row.id empty.
  if (row.id.empty()) return New("id: required");
  return row;
}

}  // namespace

http::ServerResponse SessionCollections::putFamily(const http::ServerRequest& request) {
  const std::string root(request.Param("root"));
  auto doc = json::Parse(request.body);
  if (!doc.ok())
    return http::ServerResponse::Problem(400, "invalid_request", doc.error().Message());
  json::Value top = doc->Root();
  if (!top.IsObject()) {
    return http::ServerResponse::Problem(400, "invalid_request", "expected a JSON object");
  }
  std::string revision = "rev-1";
  std::vector<std::string> rows;
  for (const auto& m : top.Members()) {
    std::string key;
    m.key.AppendString(key);
    Error err;
    if (key == "revision") {
      err = readString(m.value, key, revision);
    } else if (key == "rows" && m.value.IsArray()) {
      // Counts along with the elements so that an error can name its row: a second row that fails
      // is reported under "rows[1]".
      size_t i = 0;
      for (const auto& e : m.value.Elements()) {
        auto row = parseRow(e, root);
        if (!row.ok()) {
          err = Wrap(row.error(), fmt::format("rows[{}]", i));
          // Leaves only the element loop. The check of err after the branches turns it into the
          // 400.
          break;
        }
        // An absent or empty name gets a default built from the id, so id "kid" becomes "agent
        // kid".
        if (row->name.empty()) row->name = "agent " + row->id;
        rows.push_back(Summary(*row));
        ++i;
      }
    } else {
      // "rows" lands here when its value is not an array, which is why the message depends on the
      // key.
      err = memberError(key, key == "rows" ? "an array" : "a known member");
    }
    if (err) return http::ServerResponse::Problem(400, "invalid_request", err.Message());
  }
  // Reached only once the whole body has been read, so a refused request leaves the family as it
  // was. A body without "rows" sets a family with no rows.
  SetFamily(root, std::move(revision), std::move(rows));
  return http::ServerResponse::Json(200, "{}");
}

}  // namespace veltra::testdaemon
