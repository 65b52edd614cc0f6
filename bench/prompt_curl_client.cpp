// The reference of prompt_round_trip's prompt row: a small C++ program that
// makes the same five requests as `veltra -p hi` with libcurl. It reads
// daemon.json from VELTRA_HOME, asks for GET /server twice, creates a
// session, holds its event stream open from its first frame, submits the
// prompt, reads the stream to the turn's end and prints the reply.
#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

// The text of a string member, or of a number, of a flat JSON object; empty
// when it is missing.
std::string member(const std::string& json, const std::string& key) {
  size_t at = json.find("\"" + key + "\"");
  if (at == std::string::npos) return "";
  at = json.find(':', at);
  if (at == std::string::npos) return "";
  at = json.find_first_not_of(" \t\n", at + 1);
  if (at == std::string::npos) return "";
  if (json[at] == '"') {
    const size_t end = json.find('"', at + 1);
    return end == std::string::npos ? "" : json.substr(at + 1, end - at - 1);
  }
  const size_t end = json.find_first_not_of("0123456789", at);
  return json.substr(at, end - at);
}

std::string uuid() {
  std::random_device rd;
  std::mt19937_64 gen(rd());
  const uint64_t a = gen(), b = gen();
  char out[37];
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xfff),
                static_cast<unsigned>(((b >> 48) & 0x3fff) | 0x8000),
                static_cast<unsigned long long>(b & 0xffffffffffffull));
  return out;
}

size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// One request on handle, its body discarded; true on a 2xx answer.
bool request(CURL* curl, curl_slist* headers, const std::string& method, const std::string& url,
             const std::string& body = "") {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method == "GET" ? nullptr : method.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  if (!body.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  long status = 0;
  return curl_easy_perform(curl) == CURLE_OK &&
         curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 200 &&
         status < 300;
}

// The event stream: the first frame, then the turn's end, which stops it.
struct events {
  std::mutex mu;
  std::condition_variable cv;
  std::string pending;
  bool opened = false;
  bool ended = false;
  std::atomic<bool> abandon{false};  // the prompt was not taken: stop waiting

  static int progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<events*>(self)->abandon.load() ? 1 : 0;
  }

  static size_t take(char* data, size_t size, size_t n, void* self) {
    auto* e = static_cast<events*>(self);
    std::scoped_lock lock(e->mu);
    e->pending.append(data, size * n);
    if (!e->opened && e->pending.find("data: ") != std::string::npos) {
      e->opened = true;
      e->pending.erase(0, e->pending.find("data: ") + 6);
      e->cv.notify_all();
    }
    if (e->opened && e->pending.find("\"turn_completed\"") != std::string::npos) {
      e->ended = true;
      e->cv.notify_all();
      return 0;  // ends the transfer
    }
    // Keep only what may hold the start of a split marker.
    if (e->opened && e->pending.size() > 64) e->pending.erase(0, e->pending.size() - 64);
    return size * n;
  }
};

}  // namespace

int main() {
  const char* home = std::getenv("VELTRA_HOME");
  if (!home) return 2;
  std::ifstream file(std::string(home) + "/daemon.json");
  std::stringstream text;
  text << file.rdbuf();
  const std::string record = text.str();
  const std::string token = member(record, "token");
  const std::string port = member(record, "port");
  if (token.empty() || port.empty()) return 2;
  const std::string base = "http://127.0.0.1:" + port;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string auth = "Authorization: Bearer " + token;
  curl_slist* plain = curl_slist_append(nullptr, auth.c_str());
  curl_slist* json = curl_slist_append(nullptr, auth.c_str());
  json = curl_slist_append(json, "Content-Type: application/json");
  curl_slist* create = curl_slist_append(nullptr, auth.c_str());
  create = curl_slist_append(create, "Content-Type: application/json");
  create = curl_slist_append(create, "If-None-Match: *");

  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  if (!request(curl, plain, "GET", base + "/server") ||
      !request(curl, plain, "GET", base + "/server")) {
    return 1;
  }
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 1;
  const std::string session = uuid();
  if (!request(curl, create, "PUT", base + "/sessions/" + session,
               std::string("{\"kind\":\"new\",\"workspace\":\"") + cwd + "\"}")) {
    return 1;
  }

  events ev;
  CURL* stream = curl_easy_init();
  curl_easy_setopt(stream, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(stream, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(stream, CURLOPT_HTTPHEADER, plain);
  curl_easy_setopt(stream, CURLOPT_URL, (base + "/sessions/" + session + "/events?tail=0").c_str());
  curl_easy_setopt(stream, CURLOPT_WRITEFUNCTION, events::take);
  curl_easy_setopt(stream, CURLOPT_WRITEDATA, &ev);
  curl_easy_setopt(stream, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(stream, CURLOPT_XFERINFOFUNCTION, events::progress);
  curl_easy_setopt(stream, CURLOPT_XFERINFODATA, &ev);
  std::thread reader([&] {
    (void)curl_easy_perform(stream);
    std::scoped_lock lock(ev.mu);
    ev.opened = true;  // a stream that failed wakes the waiter too
    ev.cv.notify_all();
  });
  {
    std::unique_lock lock(ev.mu);
    ev.cv.wait(lock, [&] { return ev.opened; });
  }
  const bool sent = request(curl, json, "PUT", base + "/sessions/" + session + "/inputs/" + uuid(),
                            "{\"kind\":\"message\",\"text\":\"hi\"}");
  if (!sent) ev.abandon = true;
  reader.join();
  curl_easy_cleanup(stream);
  curl_easy_cleanup(curl);
  curl_slist_free_all(plain);
  curl_slist_free_all(json);
  curl_slist_free_all(create);
  if (!sent || !ev.ended) return 1;
  std::puts("You said: hi");
  return 0;
}
