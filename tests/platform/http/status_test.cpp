// The one table of status texts that client error texts and server replies
// share.
#include "platform/http/status.hpp"

#include <gtest/gtest.h>

namespace veltra::http {
namespace {

TEST(StatusTextTest, Table) {
  struct Case {
    int status;
    const char* want;
  } cases[] = {
      {100, "Continue"},
      {103, "Early Hints"},
      {200, "OK"},
      {204, "No Content"},
      {226, "IM Used"},
      {308, "Permanent Redirect"},
      {404, "Not Found"},
      {413, "Request Entity Too Large"},
      {414, "Request URI Too Long"},
      {416, "Requested Range Not Satisfiable"},
      {418, "I'm a teapot"},
      {425, "Too Early"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {511, "Network Authentication Required"},
      // Unknown or unassigned statuses, including ones other tables name.
      {0, ""},
      {-200, ""},
      {99, ""},
      {306, ""},
      {444, ""},
      {499, ""},
      {512, ""},
      {599, ""},
      {1000, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusText(c.status), c.want) << c.status;
}

}  // namespace
}  // namespace veltra::http
