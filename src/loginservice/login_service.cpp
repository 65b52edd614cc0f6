#include "loginservice/login_service.hpp"

#include "loginservice/detail/login_service.hpp"

namespace veltra::loginservice {

Result<bool> Service::Installed() const { return New("not implemented"); }

ManagerOutput Service::manager(const Context&, const std::vector<std::string>&) const {
  return {{}, New("not implemented")};
}

Error Service::Remove(const Context&) const { return New("not implemented"); }

Error Service::writeRegistration(const Context&, bool, const std::map<std::string, std::string>&,
                                 const std::vector<std::string>&) const {
  return New("not implemented");
}

std::string Service::renderRegistration(const std::vector<std::string>&,
                                        const std::vector<std::string>&, bool) const {
  return {};
}

Result<Service> For(std::string_view, std::string_view) { return New("not implemented"); }

Result<std::string> Executable() { return New("not implemented"); }

}  // namespace veltra::loginservice
