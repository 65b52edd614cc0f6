// The daemon's proxy extension's model listing (GET
// /extensions/proxy/v1/models): the models each provider serves, and the
// provider profiles that could not be listed.
#pragma once

#include <string>
#include <vector>

#include "daemon/core/connection.hpp"
#include "platform/context.hpp"
#include "platform/error.hpp"
#include "platform/json/declare.hpp"
#include "platform/json/fields.hpp"

namespace veltra::daemon {

struct ProxyModel {
  std::string ID;
  std::string OwnedBy;
};
constexpr auto JsonFields(const ProxyModel*) {
  using namespace json;
  return Fields("daemon.ProxyModel", Field(&ProxyModel::ID, "id", MayBeAbsent),
                Field(&ProxyModel::OwnedBy, "owned_by", MayBeAbsent));
}
VELTRA_JSON_DECLARE(ProxyModel)

struct ProxyModelError {
  std::string Profile;
  std::string Message;
};
constexpr auto JsonFields(const ProxyModelError*) {
  using namespace json;
  return Fields("daemon.ProxyModelError", Field(&ProxyModelError::Profile, "profile", MayBeAbsent),
                Field(&ProxyModelError::Message, "message", MayBeAbsent));
}
VELTRA_JSON_DECLARE(ProxyModelError)

struct ProxyCatalog {
  std::vector<ProxyModel> Data;
  std::vector<ProxyModelError> Errors;
};
constexpr auto JsonFields(const ProxyCatalog*) {
  using namespace json;
  return Fields("daemon.ProxyCatalog", Field(&ProxyCatalog::Data, "data", MayBeAbsent),
                Field(&ProxyCatalog::Errors, "errors", MayBeAbsent));
}
VELTRA_JSON_DECLARE(ProxyCatalog)

// "list proxy models".
Result<ProxyCatalog> ListProxyModels(const Context& ctx, Connection* conn);

}  // namespace veltra::daemon
