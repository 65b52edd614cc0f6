// How the test daemon's resource families come together. Each family's own
// file registers it with one RegisterFamily object; every test daemon makes
// one of each registered family when it starts (a family that needs another
// asks for it while it is made, which makes that one first) and serves the
// routes they hand over. Adding a family touches nothing else: no member of
// the daemon, no central route list (the sources are globbed, and the
// library is linked whole so that no registration is dropped).
//
// A family is reached from a test as daemon.Family<F>(); it lives as long as
// its daemon, and families are destroyed in the reverse of the order they
// were made in, so a family outlives every family made with it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"
#include "platform/http/server.hpp"
#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

// The items of GET /server's "include" query ("extensions", "quota_history").
using ServerIncludes = std::set<std::string, std::less<>>;

// Tells one family type from another; works on an incomplete type, so that
// a header can hand out a family it only declares.
using FamilyType = const void*;
template <class F>
struct FamilyTag {
  static constexpr char id = 0;
};
template <class F>
constexpr FamilyType FamilyTypeOf() {
  return &FamilyTag<F>::id;
}

// Adds members to the server record: name to raw JSON value. A reply instead
// refuses the request (a bad cursor in a member's query).
using ServerRecordPart = std::function<std::optional<http::ServerResponse>(
    const http::ServerRequest& request, const ServerIncludes& include,
    std::map<std::string, std::string>& members)>;

// A route named by the family that serves it ("daemon" for the daemon's own).
struct NamedRoute {
  std::string_view family;
  std::string_view method;
  std::string_view pattern;
};

class Families {
 public:
  // Makes one of each registered family.
  Families();
  ~Families();  // in the reverse of the order they were made in
  Families(const Families&) = delete;
  Families& operator=(const Families&) = delete;

  // The family F; while families are made, it is made first when it is not
  // yet. A family without a registration is a fault of the build: it stops
  // the program with a message.
  template <class F>
  F& Get() {
    return *static_cast<F*>(get(FamilyTypeOf<F>(), __PRETTY_FUNCTION__));
  }

  // Every family's routes, in the order the families were made in; each
  // family sees the routes of those made before it. A route that the server
  // could not tell from another, or from one of the daemon's own, is a fault
  // of the build (CheckRoutesDistinct).
  std::vector<FamilyRoute> Routes(const std::vector<NamedRoute>& own);

  // A part of the server record that a family serves.
  void AddServerRecordPart(ServerRecordPart part) { server_parts_.push_back(std::move(part)); }
  // The members that the families add to the server record, or a refusal.
  std::optional<http::ServerResponse> ServerRecordMembers(
      const http::ServerRequest& request, const ServerIncludes& include,
      std::map<std::string, std::string>& members) const;

  // One registration: how to make the family and take its routes.
  struct Registration {
    FamilyType type;
    std::string_view name;
    std::function<std::shared_ptr<void>(Families&)> make;
    std::function<std::vector<FamilyRoute>(void* family, std::vector<FamilyRoute>& earlier)> routes;
  };
  static void Register(Registration registration);

 private:
  struct made;
  void* get(FamilyType type, std::string_view asked_as);
  void* make(const Registration& registration);

  std::vector<made> made_;  // in the order they were made in
  std::vector<FamilyType> making_;
  std::vector<ServerRecordPart> server_parts_;
};

// Fails naming two routes that the server could not tell apart (the same
// method, and a path that both patterns match with as many literal segments):
// a family added beside another must not shadow its routes.
Error CheckRoutesDistinct(const std::vector<NamedRoute>& routes);

// Registers the family F, made with make (default: F's default constructor)
// and serving routes (default: F::Routes()). Defined once at namespace scope
// in the family's own file:
//   const RegisterFamily<Visits> kVisits("visits", [](Families& f) {
//     return std::make_unique<Visits>(f.Get<Sessions>());
//   });
template <class F>
class RegisterFamily {
 public:
  using Make = std::function<std::unique_ptr<F>(Families&)>;
  using Routes = std::function<std::vector<FamilyRoute>(F&, std::vector<FamilyRoute>& earlier)>;

  explicit RegisterFamily(std::string_view name)
      : RegisterFamily(name, [](Families&) { return std::make_unique<F>(); }) {}
  RegisterFamily(std::string_view name, Make make)
      : RegisterFamily(name, std::move(make),
                       [](F& family, std::vector<FamilyRoute>&) { return family.Routes(); }) {}
  RegisterFamily(std::string_view name, Make make, Routes routes) {
    Families::Register(Families::Registration{
        FamilyTypeOf<F>(), name,
        [make = std::move(make)](Families& families) -> std::shared_ptr<void> {
          return std::shared_ptr<F>(make(families));
        },
        [routes = std::move(routes)](void* family, std::vector<FamilyRoute>& earlier) {
          return routes(*static_cast<F*>(family), earlier);
        }});
  }
};

}  // namespace veltra::testdaemon
