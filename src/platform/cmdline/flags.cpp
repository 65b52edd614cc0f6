#include "platform/cmdline/flags.hpp"

namespace veltra::cmdline {

void FlagSet::BoolVar(bool*, std::string, std::string, bool, std::string) {}
void FlagSet::StringVar(std::string*, std::string, std::string, std::string, std::string) {}
void FlagSet::IntVar(int64_t*, std::string, std::string, int64_t, std::string) {}
void FlagSet::DurationVar(std::chrono::nanoseconds*, std::string, std::string,
                          std::chrono::nanoseconds, std::string) {}
void FlagSet::StringSliceVar(std::vector<std::string>*, std::string, std::string,
                             std::vector<std::string>, std::string) {}
void FlagSet::StringArrayVar(std::vector<std::string>*, std::string, std::string,
                             std::vector<std::string>, std::string) {}
bool* FlagSet::Bool(std::string, std::string, bool, std::string) { return nullptr; }
std::string* FlagSet::String(std::string, std::string, std::string, std::string) { return nullptr; }
int64_t* FlagSet::Int(std::string, std::string, int64_t, std::string) { return nullptr; }
std::chrono::nanoseconds* FlagSet::Duration(std::string, std::string, std::chrono::nanoseconds,
                                            std::string) {
  return nullptr;
}
std::vector<std::string>* FlagSet::StringSlice(std::string, std::string, std::vector<std::string>,
                                               std::string) {
  return nullptr;
}
std::vector<std::string>* FlagSet::StringArray(std::string, std::string, std::vector<std::string>,
                                               std::string) {
  return nullptr;
}
Flag& FlagSet::Var(std::unique_ptr<FlagValue> value, std::string name, std::string shorthand,
                   std::string usage) {
  auto f = std::make_unique<Flag>();
  f->Name = std::move(name);
  f->Shorthand = std::move(shorthand);
  f->Usage = std::move(usage);
  f->Value = std::move(value);
  flags_.push_back(std::move(f));
  return *flags_.back();
}
Flag* FlagSet::Lookup(std::string_view) { return nullptr; }
const Flag* FlagSet::Lookup(std::string_view) const { return nullptr; }
Flag* FlagSet::LookupShorthand(char) { return nullptr; }
const Flag* FlagSet::LookupShorthand(char) const { return nullptr; }
bool FlagSet::Changed(std::string_view) const { return false; }
Error FlagSet::MarkHidden(std::string_view) { return {}; }
Error FlagSet::Set(std::string_view, std::string_view) { return {}; }
bool FlagSet::HasAvailable() const { return false; }
std::string FlagSet::FlagUsages() const { return {}; }

Result<std::chrono::nanoseconds> ParseDuration(std::string_view) {
  return std::chrono::nanoseconds(0);
}

}  // namespace veltra::cmdline
