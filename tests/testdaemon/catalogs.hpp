// The test daemon's session catalogs: GET /sessions/{session_id}/catalog in
// pages. The discovered candidates and the loaded commands are paged
// independently, each with its own continuation token ("candidates:<n>",
// "commands:<n>"); a page asked for with one list's token carries nothing of
// the other list. Native commands, diagnostics and declared pages come with
// the first page. Entries are raw JSON, sent as they are, so a test can send
// anything a real daemon might.
//
// The server record's extension inventory lists the same global extensions.
//
// A session that exists but has no catalog of its own is served the
// stand-in catalog
// (StandInCatalog): a few commands for the command menu and the extensions
// "webhooks" and "discord", as a daemon with those extensions installed
// lists them in every session.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/server.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

struct CatalogFixture {
  std::string workspace = "/work/project";
  std::string revision = "discovery-1";  // the discovery revision
  // Absent: the client shows the native commands too.
  std::optional<std::string> loaded_revision;
  std::vector<std::string> candidates;       // raw candidate objects
  std::vector<std::string> commands;         // raw command entries
  std::vector<std::string> native_commands;  // raw command entries
  std::vector<std::string> diagnostics;      // detail texts
  std::vector<std::string> pages;            // raw page descriptors
  // Set: every page reports this discovery failure (code, detail) instead of
  // discovery.
  std::optional<std::pair<std::string, std::string>> discovery_failure;
  // Entries of each list per page, at most; the request's limit caps it too.
  size_t page_size = 200;
  // The last page of each list hands back that list's first token again
  // instead of ending it, as a daemon that repeats a page token does.
  bool repeat_token = false;
  // Set: every page after the first reports this discovery revision, as when
  // the catalog changes while it is being read.
  std::optional<std::string> revision_after_first;
};

// The catalog every session gets unless a test gave it one: the input
// commands "/review" and "/summarize" and the extensions "webhooks" and
// "discord", both on.
CatalogFixture StandInCatalog();

class Sessions;  // sessions.hpp

class SessionCatalogs {
 public:
  // sessions tells which sessions exist; without it every session does.
  explicit SessionCatalogs(const Sessions* sessions = nullptr);

  // Serves fixture as the catalog of the session; replaces an earlier one.
  // GET /sessions/{session_id}/catalog.
  std::vector<FamilyRoute> Routes();

  void Set(std::string session_id, CatalogFixture fixture);
  // Served to every existing session that has no catalog of its own (none:
  // 404), as a daemon with an extension installed lists it in every
  // session; the stand-in catalog at first.
  void SetFallback(std::optional<CatalogFixture> fixture);
  // Appends a raw command entry to the session's loaded commands (to a
  // default fixture when the session has no catalog yet).
  void AddCommand(const std::string& session_id, std::string command);
  void Clear();

  // The daemon's global extension inventory (GET /server's
  // "extension_inventory"): the global extensions of the catalog every
  // session is served (SetFallback), so both tell the same.
  std::string InventoryJSON() const;

  // GET /sessions/{session_id}/catalog: 404 for a session without catalog,
  // 400 for a token this daemon did not hand out.
  http::ServerResponse Read(const http::ServerRequest& request) const;

 private:
  const Sessions* sessions_;
  mutable std::mutex mu_;
  std::map<std::string, CatalogFixture, std::less<>> catalogs_;
  std::optional<CatalogFixture> fallback_;
};

}  // namespace veltra::testdaemon
