/*
 * Collects the registrations of resource families in one program-wide list and builds a Families
 * object from it. The constructor sorts the registrations by name and asks get for each family;
 * get hands out one already made or passes its registration to make, whose factory may call back
 * into get for the families it needs. Finished families go into made_, and its order then decides
 * the order of routes and of destruction. Mistakes in the registrations or routes stop the program
 * with a message.
 */
#include "testdaemon/registry.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace veltra::testdaemon {

namespace {

// A local static is built on first use, so a registration that runs during static initialization
// finds the list ready whatever file it is in. Families keep pointers to its elements, so nothing
// may be registered once a Families object exists.
std::vector<Families::Registration>& registrations() {
  static std::vector<Families::Registration> all;
  return all;
}

// Does not return, which is why get can end on a call to it without a return value.
[[noreturn]] void buildFault(const std::string& message) {
  std::fprintf(stderr, "veltra-testdaemon: %s\n", message.c_str());
  std::abort();
}

// Empty segments are dropped, so "/a//b/" splits like "/a/b". The views point into the pattern's
// text.
std::vector<std::string_view> segments(std::string_view pattern) {
  std::vector<std::string_view> out;
  while (!pattern.empty()) {
    if (pattern.front() == '/') {
      pattern.remove_prefix(1);
      continue;
    }
    const size_t slash = pattern.find('/');
    out.push_back(pattern.substr(0, slash));
    // The slash stays at the front of the rest, and the next turn removes it.
    pattern = slash == std::string_view::npos ? std::string_view() : pattern.substr(slash);
  }
  return out;
}

bool isParam(std::string_view segment) {
  return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// Whether some path matches both patterns with as many literal segments in
// each (the server then takes whichever came first).
bool ambiguous(std::string_view a, std::string_view b) {
  const auto sa = segments(a);
  const auto sb = segments(b);
  if (sa.size() != sb.size()) return false;
  size_t la = 0, lb = 0;
  for (size_t i = 0; i < sa.size(); ++i) {
    const bool pa = isParam(sa[i]), pb = isParam(sb[i]);
    if (!pa && !pb && sa[i] != sb[i]) return false;
    la += pa ? 0 : 1;
    lb += pb ? 0 : 1;
  }
  // "/a/{id}/x" and "/a/b/{y}" both match "/a/b/x" with two literals each, so they clash;
  // "/a/{id}" has one literal against two in "/a/b", so they do not.
  return la == lb;
}

}  // namespace

struct Families::made {
  FamilyType type;
  // Converted from a shared_ptr to the real type, so it still destroys the family as that type.
  std::shared_ptr<void> family;
  const Registration* registration;
};

void Families::Register(Registration registration) {
  registrations().push_back(std::move(registration));
}

Families::Families() {
  // In a fixed order (by name), whatever order the registrations ran in.
  std::vector<const Registration*> order;
  for (const Registration& r : registrations()) order.push_back(&r);
  std::sort(order.begin(), order.end(),
            [](const Registration* a, const Registration* b) { return a->name < b->name; });
  // Sorting has put equal names side by side, so comparing neighbours finds them.
  for (size_t i = 1; i < order.size(); ++i) {
    if (order[i]->name == order[i - 1]->name || order[i]->type == order[i - 1]->type) {
      buildFault(fmt::format("two families registered as {}", order[i]->name));
    }
  }
  // Goes through get, not make, because an earlier family may already have had this one made.
  for (const Registration* r : order) (void)get(r->type, r->name);
}

// Popped one by one because the standard does not fix the order in which a vector destroys its
// elements.
Families::~Families() {
  while (!made_.empty()) made_.pop_back();
}

void* Families::get(FamilyType type, std::string_view asked_as) {
  for (const made& m : made_) {
    if (m.type == type) return m.family.get();
  }
  for (const Registration& r : registrations()) {
    if (r.type == type) return make(r);
  }
  buildFault(fmt::format("no family is registered for {}", asked_as));
}

void* Families::make(const Registration& registration) {
  // If A needs B and B needs A, making_ holds A and B when A is asked for again, and the program
  // stops here instead of recursing without end.
  if (std::find(making_.begin(), making_.end(), registration.type) != making_.end()) {
    buildFault(fmt::format("the family {} needs itself while it is made", registration.name));
  }
  making_.push_back(registration.type);
  std::shared_ptr<void> family = registration.make(*this);
  making_.pop_back();
  void* out = family.get();
  // Added only after the factory returned, so the families it asked for stand earlier in made_ and
  // are destroyed later.
  made_.push_back(made{registration.type, std::move(family), &registration});
  return out;
}

std::vector<FamilyRoute> Families::Routes(const std::vector<NamedRoute>& own) {
  std::vector<FamilyRoute> all;
  // The family that added each method and pattern last (a family may take
  // over a route of an earlier one, taking it out of the list).
  std::map<std::string, std::string_view, std::less<>> owners;
  auto key = [](const FamilyRoute& r) { return fmt::format("{} {}", r.method, r.pattern); };
  for (const made& m : made_) {
    // The family gets the list itself and may remove earlier routes; its own are appended only
    // after its function has returned.
    for (FamilyRoute& route : m.registration->routes(m.family.get(), all)) {
      owners[key(route)] = m.registration->name;
      all.push_back(std::move(route));
    }
  }
  std::vector<NamedRoute> named = own;
  for (const FamilyRoute& r : all) named.push_back({owners[key(r)], r.method, r.pattern});
  if (Error err = CheckRoutesDistinct(named)) buildFault(err.Message());
  return all;
}

// Parts run in the order they were added and the first refusal ends the walk; members may by then
// hold what earlier parts wrote.
std::optional<http::ServerResponse> Families::ServerRecordMembers(
    const http::ServerRequest& request, const ServerIncludes& include,
    std::map<std::string, std::string>& members) const {
  for (const ServerRecordPart& part : server_parts_) {
    if (auto refused = part(request, include, members)) return refused;
  }
  return std::nullopt;
}

Error CheckRoutesDistinct(const std::vector<NamedRoute>& routes) {
  for (size_t i = 0; i < routes.size(); ++i) {
    // Starting at i + 1 compares each pair once and no route with itself.
    for (size_t j = i + 1; j < routes.size(); ++j) {
      const NamedRoute& a = routes[i];
      const NamedRoute& b = routes[j];
      if (a.method != b.method || !ambiguous(a.pattern, b.pattern)) continue;
      return Errorf("{} {} of the family {} and {} {} of the family {} match the same requests",
                    a.method, a.pattern, a.family, b.method, b.pattern, b.family);
    }
  }
  return {};
}

}  // namespace veltra::testdaemon
