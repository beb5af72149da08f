/*
 * Performs HTTP transfers with libcurl, using a fresh handle for each request. Both senders share
 * one setup step for the URL, redirects, error text, request headers and header capture; they
 * differ in whether the answer's body is collected in a string or handed piece by piece to a
 * caller's sink. During curl_easy_perform libcurl calls back into the functions here with pointers
 * to the sender's locals, so those must stay alive until it returns. The request header list is
 * likewise freed only afterwards.
 */
#include "common/http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <mutex>

namespace pf {

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<std::string> findHeader(const HeaderList& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (equalsIgnoreCase(k, name)) return v;
  return std::nullopt;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const { return findHeader(headers, name); }

namespace {

size_t onBody(char* data, size_t size, size_t count, void* user) {
  // A body can arrive in many pieces, so each is appended. Returning any other count than the one
  // received would make libcurl abort the transfer.
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<HeaderList*>(user);
  std::string_view line(data, size * count);
  // A new status line (after a redirect or 100-continue) starts a new header block.
  if (line.rfind("HTTP/", 0) == 0) {
    // After a 302 followed by a 200, only the headers of the 200 remain.
    headers->clear();
    return size * count;
  }
  auto colon = line.find(':');
  // Lines without a colon, such as the blank one that ends the block, are skipped but still
  // reported as consumed, or the transfer would fail.
  if (colon == std::string_view::npos) return size * count;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
    value.remove_suffix(1);
  // Only the first colon splits the line, so a value may contain more of them. "ETag: abc\r\n" is
  // stored as "ETag" and "abc".
  headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * count;
}

struct CurlSetup {
  curl_slist* headers = nullptr;  // free with curl_slist_free_all after the transfer
};

void initCurlOnce() {
  static std::once_flag once;
  // Global setup must not race between threads making their first requests, so call_once makes
  // latecomers wait until it has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// URL, no signals, redirects, the error buffer (CURL_ERROR_SIZE bytes), the request headers
// and the response-header capture into `responseHeaders`.
CurlSetup applyCurlDefaults(void* curl, const std::string& url, const HeaderList& requestHeaders, char* errbuf,
                            HeaderList* responseHeaders) {
  CurlSetup setup;
  // curl_slist_append copies the text, so the temporary string may go. An entry with nothing after
  // its colon makes libcurl leave that header out, which is how the Expect entry below works and
  // what a pair with an empty value leads to.
  for (const auto& [k, v] : requestHeaders) setup.headers = curl_slist_append(setup.headers, (k + ": " + v).c_str());
  // libcurl would otherwise announce Expect: 100-continue on large posts and wait for it.
  setup.headers = curl_slist_append(setup.headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Keeps libcurl from using signals for time-outs, which does not work reliably with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  // libcurl keeps the pointers to this buffer and to the header list rather than copies, so the
  // caller must hold both until the transfer is over.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, setup.headers);
  if (responseHeaders != nullptr) {
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, responseHeaders);
  }
  return setup;
}

// The bytes must outlive the transfer.
void setCurlPostBody(void* curl, std::string_view body) {
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  // The explicit size lets the body contain zero bytes and spares it a terminating NUL.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
}

// A write callback gets a single user pointer, so the sink travels together with the handle needed
// to ask for the status.
struct SinkTarget {
  CURL* curl;
  const BodySink* sink;
};

size_t onSinkBody(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<SinkTarget*>(user);
  long status = 0;
  curl_easy_getinfo(target->curl, CURLINFO_RESPONSE_CODE, &status);
  // Answering 0 for a piece that has bytes makes libcurl stop with a write error, so
  // httpPostStreamed reports the reply as not complete.
  return (*target->sink)(std::string_view(data, size * count), status) ? size * count : 0;
}

}  // namespace

Result<HttpResponse> httpSend(const HttpRequest& request) {
  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("curl_easy_init failed");
  HttpResponse response;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* headers = applyCurlDefaults(curl, request.url, request.headers, errbuf, &response.headers).headers;
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &response.body);
  if (request.timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  if (request.connect_timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, request.connect_timeout_ms);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    // Sends HEAD and keeps libcurl from waiting for a body that a Content-Length may announce.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    // CUSTOMREQUEST changes only the method word; the POST setup below still supplies the body, so
    // "PUT" goes out as a PUT carrying request.body.
    if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    setCurlPostBody(curl, request.body);
  }

  CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // A failed transfer drops whatever had been received. libcurl's detailed text is preferred, with
  // the generic one for the code as fallback when the buffer stayed empty.
  if (code != CURLE_OK) {
    std::string text = errbuf[0] ? errbuf : curl_easy_strerror(code);
    return fail("error sending request for url (" + request.url + "): " + text);
  }
  return response;
}

Result<StreamedReply> httpPostStreamed(const std::string& url, std::string_view body, const HeaderList& headers,
                                       long timeout_ms, const BodySink& sink) {
  initCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return fail("curl_easy_init failed");
  StreamedReply reply;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_slist* requestHeaders = applyCurlDefaults(curl, url, headers, errbuf, &reply.headers).headers;
  setCurlPostBody(curl, body);
  SinkTarget target{curl, &sink};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onSinkBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target);
  if (timeout_ms > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  CURLcode code = curl_easy_perform(curl);
  // Asked for even after a failure, because the sink may have stopped a transfer whose status had
  // already arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  reply.complete = code == CURLE_OK;
  if (!reply.complete) reply.error = errbuf[0] ? errbuf : curl_easy_strerror(code);
  curl_slist_free_all(requestHeaders);
  curl_easy_cleanup(curl);
  return reply;
}

Result<HttpResponse> httpGet(const std::string& url, long timeout_ms) {
  HttpRequest r;
  r.url = url;
  r.timeout_ms = timeout_ms;
  return httpSend(r);
}

Result<HttpResponse> httpPost(const std::string& url, std::string body, HeaderList headers, long timeout_ms) {
  HttpRequest r;
  r.method = "POST";
  r.url = url;
  r.body = std::move(body);
  r.headers = std::move(headers);
  r.timeout_ms = timeout_ms;
  return httpSend(r);
}

}  // namespace pf
