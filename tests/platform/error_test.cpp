/*
 * Exercises Error, the helpers that wrap and join errors, the Is and As searches, and Result with
 * its two macros. Errors form a tree: Wrap and WrapMessage put a node above one cause, Join above
 * several, and Is and As search from the outermost node down. The macros return from the enclosing
 * function on failure, which a void test body cannot do with an Error, so small helper functions
 * run them and the tests check what those return.
 */
#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace veltra {
namespace {

// A typed error with a field, as callers define them.
class StatusError final : public ErrorNode {
 public:
  explicit StatusError(int status) : status(status) {}
  std::string Message() const override { return fmt::format("status {}", status); }
  int status;
};

// An error that declares itself equal to another (like a Go Is method).
class AliasError final : public ErrorNode {
 public:
  explicit AliasError(Error alias) : alias_(std::move(alias)) {}
  std::string Message() const override { return "alias"; }
  // Error's == compares identity, not text, so this matches the error given at construction or a
  // copy of it, and not a new one with the same message.
  bool IsTarget(const Error& target) const override { return target == alias_; }

 private:
  Error alias_;
};

TEST(ErrorTest, EmptyMeansSuccess) {
  Error ok;
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.Message(), "");
  EXPECT_FALSE(ok.Unwrap());
  Error failed = New("boom");
  EXPECT_TRUE(failed);
  EXPECT_EQ(failed.Message(), "boom");
  EXPECT_EQ(Errorf("read {} of {} bytes", 3, 10).Message(), "read 3 of 10 bytes");
}

TEST(ErrorTest, IdentityNotTextMakesTheSameError) {
  Error a = New("same");
  Error b = New("same");
  Error copy = a;
  EXPECT_EQ(a, copy);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(Is(copy, a));
  EXPECT_FALSE(Is(b, a));
}

TEST(ErrorTest, WrapPrefixesAndKeepsTheCause) {
  Error root = New("permission denied");
  Error once = Wrap(root, "open daemon.json");
  Error twice = Wrap(once, "read discovery record");
  EXPECT_EQ(once.Message(), "open daemon.json: permission denied");
  EXPECT_EQ(twice.Message(), "read discovery record: open daemon.json: permission denied");
  EXPECT_EQ(twice.Unwrap(), once);
  EXPECT_TRUE(Is(twice, root));
  EXPECT_TRUE(Is(twice, once));
  EXPECT_FALSE(Is(root, twice));
  // Wrapping an empty error stays empty, so a caller can wrap whatever a call returned without
  // first testing it and without turning success into failure.
  EXPECT_FALSE(Wrap(Error(), "nothing happened"));
}

TEST(ErrorTest, WrapMessageKeepsTheGivenTextAndTheCause) {
  Error cause = MakeError<StatusError>(503);
  Error err = WrapMessage(cause, "timed out after 5s; status 503; giving up");
  EXPECT_EQ(err.Message(), "timed out after 5s; status 503; giving up");
  EXPECT_TRUE(Is(err, cause));
  ASSERT_NE(As<StatusError>(err), nullptr);
  EXPECT_EQ(As<StatusError>(err)->status, 503);
}

TEST(ErrorTest, JoinDropsEmptiesAndPutsMembersOnSeparateLines) {
  Error a = New("first");
  Error b = New("second\nline");
  EXPECT_FALSE(Join({}));
  EXPECT_FALSE(Join({Error(), Error()}));
  Error joined = Join({Error(), a, Error(), b});
  // The empty members leave no blank lines: two of the four remain, and the newline inside b is
  // kept, which gives three lines.
  EXPECT_EQ(joined.Message(), "first\nsecond\nline");
  EXPECT_EQ(Join({a}).Message(), "first");
  EXPECT_TRUE(Is(joined, a));
  EXPECT_TRUE(Is(joined, b));
  EXPECT_FALSE(Is(joined, New("first")));
}

TEST(ErrorTest, SearchWalksWrapsAndJoinsToAnyDepth) {
  Error sentinel = New("not found");
  Error typed = MakeError<StatusError>(404);
  // wrap(join(wrap(sentinel), join(other, wrap(typed))))
  Error tree =
      Wrap(Join({Wrap(sentinel, "lookup"), Join({New("other"), Wrap(typed, "fetch")})}), "load");
  EXPECT_TRUE(Is(tree, sentinel));
  EXPECT_TRUE(Is(tree, typed));
  const StatusError* found = As<StatusError>(tree);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->status, 404);
  // As hands out the node that typed itself holds, not a copy, so the pointer must not outlive the
  // errors that keep that node.
  EXPECT_EQ(found, typed.node());

  // The first match in the walk wins: the outer typed error.
  Error outer = MakeError<StatusError>(500);
  Error both = Join({outer, typed});
  EXPECT_EQ(As<StatusError>(both)->status, 500);

  EXPECT_EQ(As<StatusError>(New("plain")), nullptr);
  EXPECT_EQ(As<StatusError>(Error()), nullptr);
}

TEST(ErrorTest, IsConsultsTheNodesOwnMatch) {
  Error canonical = New("canonical");
  Error alias = Wrap(MakeError<AliasError>(canonical), "ctx");
  EXPECT_TRUE(Is(alias, canonical));
  EXPECT_FALSE(Is(alias, New("canonical")));
  // Only an empty error is "the empty error".
  EXPECT_TRUE(Is(Error(), Error()));
  EXPECT_FALSE(Is(alias, Error()));
  EXPECT_FALSE(Is(Error(), canonical));
}

TEST(ResultTest, HoldsAValueOrAnError) {
  Result<int> five = 5;
  ASSERT_TRUE(five.ok());
  EXPECT_TRUE(static_cast<bool>(five));
  EXPECT_EQ(*five, 5);
  EXPECT_FALSE(five.error());
  EXPECT_EQ(five.value_or(7), 5);

  Error boom = New("boom");
  Result<int> failed = boom;
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), boom);
  EXPECT_EQ(failed.value_or(7), 7);

  Result<std::string> text = "converted";
  EXPECT_EQ(text->size(), 9u);

  Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  // A unique_ptr cannot be copied, so value() has to move it out, which it may do only because the
  // Result is passed as an rvalue.
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 3);
}

Result<int> parsePositive(int v) {
  if (v <= 0) return Errorf("{} is not positive", v);
  return v;
}

Error checkBoth(int a, int b) {
  VELTRA_RETURN_IF_ERROR(parsePositive(a));
  // Reached only once a is known to be positive, so for (-1, -1) the answer is "-1 is not
  // positive" and not "equal".
  VELTRA_RETURN_IF_ERROR(a == b ? New("equal") : Error());
  return parsePositive(b).error();
}

Result<int> sum(int a, int b) {
  // The macro's first argument may declare a variable, which then stays in scope for the return
  // below, or name an existing one, as y does.
  VELTRA_ASSIGN_OR_RETURN(int x, parsePositive(a));
  int y = 0;
  VELTRA_ASSIGN_OR_RETURN(y, parsePositive(b));
  return x + y;
}

TEST(ResultTest, MacrosReturnTheFirstFailure) {
  EXPECT_FALSE(checkBoth(1, 2));
  EXPECT_EQ(checkBoth(-1, 2).Message(), "-1 is not positive");
  EXPECT_EQ(checkBoth(2, 2).Message(), "equal");
  EXPECT_EQ(checkBoth(2, 0).Message(), "0 is not positive");

  EXPECT_EQ(*sum(2, 3), 5);
  EXPECT_EQ(sum(0, 3).error().Message(), "0 is not positive");
  EXPECT_EQ(sum(2, -3).error().Message(), "-3 is not positive");
}

// A Result-returning function that wraps a cause which may be empty: the
// realistic way to build a Result from an empty Error by mistake.
Result<int> wrapped(Error cause) { return Wrap(cause, "load"); }

Error addOne(Error cause, int& out) {
  // On failure the macro returns before out is assigned, so the caller's value survives; on
  // success out holds the result and is then incremented.
  VELTRA_ASSIGN_OR_RETURN(out, wrapped(cause));
  out += 1;
  return Error();
}

Error anyFailure(Error cause) {
  VELTRA_RETURN_IF_ERROR(wrapped(cause));
  return Error();
}

TEST(ResultTest, AnEmptyErrorNeverMakesASuccess) {
#ifdef NDEBUG
  // Wrap passes the empty Error through, so the Result is built from an empty one. With NDEBUG it
  // stores an internal error in its place, which keeps ok() false and gives the macros something
  // to return.
  Result<int> r = wrapped(Error());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Message(), "internal error: Result built from an empty Error");
  // The macros pass it on instead of reporting success with nothing assigned.
  int out = 41;
  EXPECT_EQ(addOne(Error(), out).Message(), "internal error: Result built from an empty Error");
  EXPECT_EQ(out, 41);
  EXPECT_TRUE(anyFailure(Error()));
#else
  // Debug builds stop at the mistake.
  EXPECT_DEATH((void)wrapped(Error()), "Result built from an empty Error");
#endif
  int kept = 0;
  EXPECT_EQ(addOne(New("gone"), kept).Message(), "load: gone");
  EXPECT_EQ(kept, 0);
  EXPECT_EQ(anyFailure(New("gone")).Message(), "load: gone");
}

TEST(ResultDeathTest, ValueOfAFailedResultStopsWithTheErrorsMessage) {
  const Result<std::string> failed = Wrap(New("no such file"), "read daemon.json");
  // EXPECT_DEATH searches the child's stderr for this as a regular expression, so the dot in
  // daemon.json matches any character.
  const char* expected = "value of a failed Result: read daemon.json: no such file";
  Result<std::string> mutableFailed = failed;
  EXPECT_DEATH((void)failed.value(), expected);
  EXPECT_DEATH((void)mutableFailed.value(), expected);
  // The statement runs in a child process, so the move does not touch the parent's mutableFailed,
  // which is used again below.
  EXPECT_DEATH((void)std::move(mutableFailed).value(), expected);
  EXPECT_DEATH((void)*failed, expected);
  EXPECT_DEATH((void)failed->size(), expected);
  EXPECT_DEATH((void)mutableFailed->size(), expected);
}

}  // namespace
}  // namespace veltra
