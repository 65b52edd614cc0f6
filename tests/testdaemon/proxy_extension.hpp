// The test daemon's proxy extension: the OpenAI-compatible endpoints that
// the model proxy forwards to, under /extensions/proxy. The model list names
// two providers and one profile that could not be listed; a chat completion
// answers "You said: " and the last message's content, as one JSON object or,
// with "stream": true, as server-sent events of one word each (each event
// written and flushed on its own, after a short pause), ended by "[DONE]".
// Every reply sets a cookie (which the proxy must not pass on) and says in
// X-Testdaemon-Saw which of the client-only headers (Origin, Cookie,
// Referer, Forwarded, X-Forwarded-For) reached the daemon.
#pragma once

#include <vector>

#include "testdaemon/family.hpp"

namespace veltra::testdaemon {

class ProxyExtension {
 public:
  std::vector<FamilyRoute> Routes();
};

}  // namespace veltra::testdaemon
