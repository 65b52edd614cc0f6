// A stand-in for the Dizivo service in tests, on 127.0.0.1 (both the
// dashboard and the API endpoint): the device login (the device code reply,
// any scripted token replies in turn, then one poll answered
// authorization_pending and a token in the Set-Auth-Token header), the
// session check and project list, project creation ("p 1") and its secret,
// and a project's users. Every request is recorded; the replies a test may
// replace are public, and a request named in `refused` is answered with that
// status instead.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/server.hpp"

namespace veltra::testsupport {

using http::ServerRequest;
using http::ServerResponse;

class FakeDizivo {
 public:
  FakeDizivo() {
    server_.Fallback([this](ServerRequest& r) { return serve(r); });
    EXPECT_FALSE(server_.Start());
    origin = "http://127.0.0.1:" + std::to_string(server_.Port());
    deviceCode = R"({"succeed":true,"error":"","data":{"verification_uri_complete":")" + origin +
                 R"(/device?code=ABCD","device_code":"dev-1","user_code":"ABCD",)"
                 R"("expires_in":60,"interval":0.5}})";
  }
  ~FakeDizivo() { server_.Shutdown(); }

  std::string origin;
  std::mutex mu;
  std::vector<std::string> requests;        // "METHOD target"
  std::map<std::string, std::string> auth;  // target -> Authorization
  std::map<std::string, std::string> bodies;
  std::string deviceCode;
  std::deque<std::pair<int, std::string>> tokenReplies;  // status, body
  int pending = 1;  // device token polls answered authorization_pending
  std::string tokenHeader = "bearer tok-1";
  std::string secretReply = R"({"data":{"projectSecret":"sec-1"}})";
  std::string projects = R"({"projects":[{"name":"Other"},{"name":5}]})";
  std::string users = R"({"users":[]})";
  std::map<std::string, int> refused;  // "METHOD target" -> status
  std::string created =
      R"({"user":{"phoneNumber":"+1 555 123 4567","assignedPhoneNumber":"+1 (555) 000-1111",)"
      R"("meta":{"opt_in":false}}})";

  size_t count(const std::string& request) {
    std::scoped_lock l(mu);
    return static_cast<size_t>(std::count(requests.begin(), requests.end(), request));
  }

 private:
  ServerResponse serve(ServerRequest& r) {
    const std::string key = r.method + " " + r.target;
    std::scoped_lock l(mu);
    requests.push_back(key);
    auth[r.target] = std::string(r.Header("Authorization"));
    bodies[r.target] = r.body;
    if (auto it = refused.find(key); it != refused.end()) {
      return ServerResponse::Json(it->second, R"({"succeed":false,"error":"refused"})");
    }
    if (key == "POST /api/auth/device/code") return ServerResponse::Json(200, deviceCode);
    if (key == "POST /api/auth/device/token" && !tokenReplies.empty()) {
      auto [status, body] = tokenReplies.front();
      tokenReplies.pop_front();
      return ServerResponse::Json(status, body);
    }
    if (key == "POST /api/auth/device/token") {
      if (pending > 0) {
        --pending;
        return ServerResponse::Json(400, R"({"error":"authorization_pending"})");
      }
      auto out = ServerResponse::Json(200, "{}");
      out.SetHeader("Set-Auth-Token", tokenHeader);
      return out;
    }
    const bool bearer = r.Header("Authorization") == "Bearer tok-1";
    if (key == "GET /api/auth/get-session") {
      return bearer ? ServerResponse::Json(200, R"({"user":{"id":"u1"}})")
                    : ServerResponse::Json(401, R"({"error":"no"})");
    }
    if (key == "GET /api/projects/" && bearer) return ServerResponse::Json(200, projects);
    if (key == "POST /api/projects" && bearer) {
      return ServerResponse::Json(200, R"({"data":{"id":"p 1"}})");
    }
    if (key == "POST /api/projects/p%201/regenerate-secret" && bearer) {
      return ServerResponse::Json(200, secretReply);
    }
    if (r.target.starts_with("/projects/") && r.target.ends_with("/users/")) {
      return ServerResponse::Json(200, r.method == "GET" ? users : created);
    }
    return ServerResponse::Json(404, R"({"error":"not found"})");
  }

  http::Server server_;
};

}  // namespace veltra::testsupport
