// One benchmark client: a kept-alive libcurl handle for requests to one URL
// (GETs, or POSTs of a fixed JSON body), keeping the last reply's body.
#pragma once

#include <curl/curl.h>

#include <string>

namespace veltra::bench {

class CurlClient {
 public:
  CurlClient(const std::string& url, const std::string& header, const char* jsonBody = nullptr)
      : curl_(curl_easy_init()) {
    headers_ = curl_slist_append(nullptr, header.c_str());
    if (jsonBody != nullptr) {
      headers_ = curl_slist_append(headers_, "Content-Type: application/json");
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, jsonBody);
    }
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, keep);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
  }
  ~CurlClient() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // One request; true when it was answered 200.
  bool get() {
    body_.clear();
    long status = 0;
    return curl_easy_perform(curl_) == CURLE_OK &&
           curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  }
  // Seconds from the start of the last request to the first byte of its reply.
  double firstByte() const {
    curl_off_t us = 0;
    curl_easy_getinfo(curl_, CURLINFO_STARTTRANSFER_TIME_T, &us);
    return static_cast<double>(us) / 1e6;
  }
  const std::string& body() const { return body_; }

 private:
  static size_t keep(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
  }

  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

}  // namespace veltra::bench
