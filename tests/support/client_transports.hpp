// Runs a client test over both of the client's transports: the built-in one
// that plain http:// to a loopback host takes, and libcurl, which every
// other URL takes. Loopback URLs are sent through libcurl while a test of
// the second kind runs, so one table of cases covers both.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/http/detail/loopback_transport.hpp"

namespace veltra::http {

class ClientTransportTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { detail::SetLoopbackThroughLibcurl(GetParam()); }
  void TearDown() override { detail::SetLoopbackThroughLibcurl(false); }
  bool ThroughLibcurl() const { return GetParam(); }
};

inline std::string TransportName(const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Libcurl" : "Builtin";
}

}  // namespace veltra::http

// Instantiates the suite over both transports.
#define VELTRA_CLIENT_TRANSPORTS(suite)                                       \
  INSTANTIATE_TEST_SUITE_P(Transports, suite, ::testing::Values(false, true), \
                           ::veltra::http::TransportName)
