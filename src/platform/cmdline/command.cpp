#include "platform/cmdline/command.hpp"

namespace veltra::cmdline {

Error NoArgs(Command&, const std::vector<std::string>&) { return {}; }
Error ArbitraryArgs(Command&, const std::vector<std::string>&) { return {}; }
PositionalArgs ExactArgs(int) { return ArbitraryArgs; }
PositionalArgs MaximumNArgs(int) { return ArbitraryArgs; }
PositionalArgs MinimumNArgs(int) { return ArbitraryArgs; }
PositionalArgs RangeArgs(int, int) { return ArbitraryArgs; }

Command::~Command() = default;
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}
Command& Command::Root() { return parent_ ? parent_->Root() : *this; }
bool Command::HasAvailableSubCommands() const { return false; }
std::string Command::Name() const { return {}; }
std::string Command::DisplayNameOrName() const { return {}; }
std::string Command::CommandPath() const { return {}; }
std::string Command::UseLine() const { return {}; }
bool Command::HasAlias(std::string_view) const { return false; }
Result<Command::Found> Command::Find(const std::vector<std::string>& args) {
  return Found{this, args};
}
Flag* Command::LookupFlag(std::string_view) { return nullptr; }
bool Command::Changed(std::string_view) { return false; }
void Command::MarkFlagsMutuallyExclusive(std::vector<std::string> names) {
  exclusive_groups_.push_back(std::move(names));
}
FlagErrorFunc Command::GetFlagErrorFunc() const { return flag_error_; }
sys::Reader& Command::InOrStdin() const { return in_ ? *in_ : sys::Stdin(); }
sys::Writer& Command::OutOrStdout() const { return out_ ? *out_ : sys::Stdout(); }
sys::Writer& Command::ErrOrStderr() const { return err_ ? *err_ : sys::Stderr(); }
std::string Command::HelpString() { return {}; }
std::string Command::UsageString() { return {}; }
Error Command::Help() { return {}; }
Error Command::Execute(const Context&, const std::vector<std::string>&) {
  return New("not implemented yet");
}

}  // namespace veltra::cmdline
