// Configure-time check: does this libcurl run on OpenSSL and take an SSL_CTX callback? Exits 0
// when it does; prints what it found either way.
#include <curl/curl.h>

#include <cstdio>
#include <cstring>

static CURLcode noop(CURL*, void*, void*) { return CURLE_OK; }

int main() {
  const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
  std::printf("libcurl %s on %s", v->version, v->ssl_version ? v->ssl_version : "no TLS");
  if (!v->ssl_version || std::strncmp(v->ssl_version, "OpenSSL/", 8) != 0) return 1;
  CURL* easy = curl_easy_init();
  if (!easy) return 1;
  const CURLcode rc = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &noop);
  curl_easy_cleanup(easy);
  return rc == CURLE_OK ? 0 : 1;
}
