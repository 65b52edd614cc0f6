/*
 * Checks that a local error's text is built from its kind, home and cause, and that kind and cause
 * can still be found by type after the error is wrapped again.
 */
#include "localdaemon/records.hpp"

#include <gtest/gtest.h>

#include "daemon/core/errors.hpp"

namespace veltra::localdaemon {
namespace {

TEST(LocalErrorTest, TextNamesKindHomeAndCause) {
  Error err =
      NewLocalError(KindInvalidDiscovery, "/home/user/.veltra", New("daemon.json exceeds 64 KiB"));
  EXPECT_EQ(err.Message(),
            "Veltra invalid discovery in /home/user/.veltra: daemon.json exceeds 64 KiB");
  // Every underscore of a kind becomes a space, not only the first.
  Error lock = NewLocalError(KindLauncherLockFailure, "/h", New("x"));
  EXPECT_EQ(lock.Message(), "Veltra launcher lock failure in /h: x");
}

TEST(LocalErrorTest, UnwrapReachesTypedCause) {
  Error cause = MakeError<daemon::CompatibilityError>(3, std::vector<std::string>{});
  Error err = Wrap(NewLocalError(KindIncompatibleDaemon, "/h", cause), "connect");
  // The chain is Wrap, then LocalError, then cause. This lookup has to pass through both outer
  // layers, while the LocalError lookup below passes through one.
  const auto* compat = As<daemon::CompatibilityError>(err);
  ASSERT_NE(compat, nullptr);
  EXPECT_EQ(compat->Version, 3);
  const auto* local = As<LocalError>(err);
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->Unwrap(), cause);
  EXPECT_TRUE(IsLocalKind(err, KindIncompatibleDaemon));
  EXPECT_FALSE(IsLocalKind(err, KindHomeInUse));
}

}  // namespace
}  // namespace veltra::localdaemon
