/*
 * Checks the form, order and uniqueness of generated version 7 identifiers, and the recogniser for
 * their text form. The helpers take an identifier apart by character position, so the tests can
 * compare its timestamp with the system clock. The order must hold within a thread, across threads
 * when calls are serialised, and the sequence must not repeat after a fork.
 */
#include "platform/sys/uuid.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/sys/fd.hpp"
#include "support/process.hpp"

namespace veltra::sys {
namespace {

// Expects 36 characters: lower-case hex digits with dashes at 8, 13, 18 and 23. The length check
// comes first, so the fixed indexes below are in range.
bool WellFormed(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    char c = id[i];
    // Catches both a missing dash and a dash in the wrong place.
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  // Version 7; variant 10 (the first digit of the fourth group is 8-b).
  return id[14] == '7' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

// The first 12 hex digits are a 48-bit count of Unix milliseconds; the two pieces skip the dash at
// index 8. "0190a1b2-0000-..." is read as 0190a1b20000.
uint64_t Millis(const std::string& id) {
  std::string hex = id.substr(0, 8) + id.substr(9, 4);
  return std::stoull(hex, nullptr, 16);
}

uint64_t NowMillis() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

TEST(UUIDv7Test, FormatAndTimestamp) {
  uint64_t before = NowMillis();
  std::string id = NewUUIDv7();
  uint64_t after = NowMillis();
  EXPECT_TRUE(WellFormed(id)) << id;
  EXPECT_GE(Millis(id), before);
  // The timestamp may run one millisecond ahead of the clock.
  EXPECT_LE(Millis(id), after + 1);
}

TEST(UUIDv7Test, StrictlyIncreasingAcrossThreads) {
  constexpr int kThreads = 8, kPerThread = 10000;
  std::vector<std::vector<std::string>> perThread(kThreads);
  // Half of the calls go through one lock, so their order of making is known
  // across threads and the values must follow it.
  std::mutex orderMu;
  std::vector<std::string> ordered;
  {
    // The jthreads join at the end of this block, so the checks below read the vectors after the
    // writers are done.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop changes it. Each thread fills its own vector, which needs no
      // lock.
      threads.emplace_back([&, t] {
        auto& mine = perThread[t];
        mine.reserve(kPerThread);
        for (int i = 0; i < kPerThread; ++i) {
          if (i % 2) {
            std::scoped_lock lock(orderMu);
            // Making and storing under one lock keeps the list in the order of making.
            ordered.push_back(NewUUIDv7());
            mine.push_back(ordered.back());
          } else {
            mine.push_back(NewUUIDv7());
          }
        }
      });
    }
  }
  std::set<std::string> all;
  for (const auto& ids : perThread) {
    for (size_t i = 0; i < ids.size(); ++i) {
      ASSERT_TRUE(WellFormed(ids[i])) << ids[i];
      // Same-width lower-case hex: text order is numeric order.
      if (i > 0) {
        ASSERT_LT(ids[i - 1], ids[i]);
      }
      all.insert(ids[i]);
    }
  }
  // 8 * 10000 = 80000 values; a duplicate would make the set smaller.
  EXPECT_EQ(all.size(), size_t{kThreads} * kPerThread);
  for (size_t i = 1; i < ordered.size(); ++i) ASSERT_LT(ordered[i - 1], ordered[i]);
}

TEST(UUIDv7Test, ForkedChildDoesNotRepeatParentSequence) {
  auto pipe = MakePipe();
  ASSERT_TRUE(pipe.ok());
  // Sets up the generator before the fork, so the child starts from a copy of its state.
  NewUUIDv7();
  pid_t pid = testsupport::ForkChild([&] {
    std::string id = NewUUIDv7();
    return ::write(pipe->write.get(), id.data(), id.size()) == 36 ? 0 : 1;
  });
  std::string parent = NewUUIDv7();
  // Waiting before reading cannot hang: 36 bytes fit in the pipe, so the child's write does not
  // block.
  ASSERT_EQ(testsupport::WaitChild(pid), 0);
  char buf[36];
  ASSERT_EQ(::read(pipe->read.get(), buf, sizeof buf), 36);
  std::string child(buf, 36);
  EXPECT_TRUE(WellFormed(child));
  EXPECT_NE(child, parent);
}

TEST(UUIDv7Test, OnlyTheLowerCaseVersion7FormIsRecognised) {
  EXPECT_TRUE(IsUUIDv7(NewUUIDv7()));
  // This row and the next set the bits after the version digit to their lowest and highest, with
  // variant digits 8 and b.
  EXPECT_TRUE(IsUUIDv7("0190a1b2-0000-7000-8000-000000000000"));
  EXPECT_TRUE(IsUUIDv7("0190a1b2-0000-7fff-bfff-ffffffffffff"));
  const char* refused[] = {
      "",
      "0190A1B2-0000-7000-8000-000000000000",   // upper case
      "0190a1b2-0000-4000-8000-000000000000",   // version 4
      "0190a1b2-0000-7000-c000-000000000000",   // another variant
      "0190a1b2-0000-7000-8000-00000000000",    // one short
      "0190a1b2-0000-7000-8000-0000000000000",  // one long
      "0190a1b20000-7000-8000-0000000000000-",  // dashes moved
      "0190a1b2-0000-7000-8000-00000000000g",   // not hexadecimal
  };
  for (const char* text : refused) EXPECT_FALSE(IsUUIDv7(text)) << text;
}

}  // namespace
}  // namespace veltra::sys
