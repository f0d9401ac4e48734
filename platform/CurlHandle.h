#pragma once

#include <curl/curl.h>

#include <memory>

namespace http {

struct CurlEasyCleanup {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

// Initialises libcurl once for the process, from whichever thread comes first, and keeps a broken
// connection from ending the program through SIGPIPE (OpenSSL writes to the socket itself).
void EnsureCurlReady();

} // namespace http
