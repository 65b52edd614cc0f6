/*
 * Opens the C library by its soname and looks up symbols in it, checking both the error texts and
 * that a found function can be called.
 */
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace veltra {
namespace {

TEST(SharedLibraryTest, AMissingLibraryOrSymbolIsAnErrorNamingIt) {
  auto missing = OpenSharedLibrary("libveltra-none.so.0");
  ASSERT_FALSE(missing.ok());
  // Only the start is compared, since the rest is the loader's own reason.
  EXPECT_EQ(missing.error().Message().rfind("cannot load libveltra-none.so.0: ", 0), 0u)
      << missing.error().Message();

  auto libc = OpenSharedLibrary("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error().Message();
  // Starts as null, so the check below shows that a failed lookup sets no pointer.
  size_t (*noSuch)(const char*) = nullptr;
  Error err = ResolveSymbol(*libc, "libc.so.6", "veltra_no_such_function", noSuch);
  EXPECT_EQ(err.Message(), "cannot load libc.so.6: it has no veltra_no_such_function");
  EXPECT_EQ(noSuch, nullptr);
}

TEST(SharedLibraryTest, AResolvedFunctionIsTheLibrarysOwn) {
  auto libc = OpenSharedLibrary("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error().Message();
  size_t (*length)(const char*) = nullptr;
  // An Error is true when something failed, so false means success.
  ASSERT_FALSE(ResolveSymbol(*libc, "libc.so.6", "strlen", length));
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("veltra"), 6u);
}

}  // namespace
}  // namespace veltra
