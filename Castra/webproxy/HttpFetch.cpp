/*
 * Fetches one http or https resource through libcurl within limits of host, size, time and
 * redirect count, and builds the header lines, form values and URLs that such requests need.
 * HttpFetch runs a loop: each hop's URL is checked first, then sent by itself, and a redirect
 * target comes back as the next hop's URL. A failed check or transfer raises EFetchError, while an
 * HTTP error status such as 404 is an ordinary result. No state is shared between fetches except
 * the one-time start of libcurl.
 */
#include "Castra/webproxy/HttpFetch.h"

#include "Castra/http/HttpText.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace castra::webproxy {

namespace {

using Clock = std::chrono::steady_clock;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns its CURLU, so it must not be copied: both copies would free h.
struct TUrlHandle {
  CURLU* h = curl_url();
  ~TUrlHandle() { curl_url_cleanup(h); }
  std::string Get(CURLUPart Part) const {
    char* text = nullptr;
    // A missing part and a failed read both give "". The text is libcurl's allocation, copied and
    // then released with curl_free.
    if (curl_url_get(h, Part, &text, 0) != CURLUE_OK || text == nullptr) return "";
    std::string out = text;
    curl_free(text);
    return out;
  }
};

// Refuses a URL the limits do not allow; its host in lower case.
void CheckUrl(const std::string& Url, const TFetchLimits& Limits) {
  TUrlHandle u;
  // The flag lets a URL without a scheme parse, as https; without it such a URL would be refused
  // here.
  if (curl_url_set(u.h, CURLUPART_URL, Url.c_str(), CURLU_DEFAULT_SCHEME) != CURLUE_OK) {
    throw EFetchError("invalid URL: " + Url);
  }
  std::string scheme = http::LowerAscii(u.Get(CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https") throw EFetchError("URL scheme not allowed: " + scheme);
  std::string host = http::LowerAscii(u.Get(CURLUPART_HOST));
  if (!Limits.AllowedHosts.empty() &&
      std::find(Limits.AllowedHosts.begin(), Limits.AllowedHosts.end(), host) == Limits.AllowedHosts.end()) {
    throw EFetchError("host not allowed: " + host);
  }
}

// What both callbacks share for one hop. TooLarge lets FetchOnce tell a stop for size from a
// failed write.
struct TTransfer {
  TFetchResult* Result;
  std::size_t MaxBytes;
  bool TooLarge = false;
};

size_t OnBody(char* Data, size_t Size, size_t Count, void* User) {
  auto* t = static_cast<TTransfer*>(User);
  std::size_t n = Size * Count;
  // Tested before appending, so Body never exceeds MaxBytes. With a limit of 1000 and 900 bytes
  // held, a chunk of 100 still fits and one of 101 ends the transfer.
  if (t->Result->Body.size() + n > t->MaxBytes) {
    t->TooLarge = true;
    return 0;  // ends the transfer
  }
  t->Result->Body.append(Data, n);
  return n;
}

size_t OnHeader(char* Data, size_t Size, size_t Count, void* User) {
  auto* t = static_cast<TTransfer*>(User);
  std::size_t n = Size * Count;
  std::string_view line(Data, n);
  // A hop can bring several status lines, such as an interim 100 before the 200; the last one
  // stays.
  if (line.rfind("HTTP/", 0) == 0) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    t->Result->StatusLine = std::string(line);
  }
  return n;
}

// The handle only points to the header list, so the list has to live until the transfer is over;
// both are released here, also when FetchOnce throws.
struct TEasy {
  CURL* h = curl_easy_init();
  curl_slist* headers = nullptr;
  ~TEasy() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
  }
};

// One hop: the request as it stands, no redirect followed.
TFetchResult FetchOnce(const TFetchRequest& Request, const TFetchLimits& Limits, long TimeoutMs,
                       std::string& RedirectUrl) {
  TEasy e;
  if (e.h == nullptr) throw EFetchError("could not start an HTTP client");
  TFetchResult result;
  TTransfer transfer{&result, Limits.MaxBytes};
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(e.h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(e.h, CURLOPT_URL, Request.Url.c_str());
  curl_easy_setopt(e.h, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects stay off in libcurl so that HttpFetch can put every target through CheckUrl before
  // it is contacted.
  curl_easy_setopt(e.h, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its timeouts, which is unsuitable in a process with
  // several threads.
  curl_easy_setopt(e.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e.h, CURLOPT_CONNECTTIMEOUT_MS, std::min(Limits.ConnectTimeoutMs, TimeoutMs));
  curl_easy_setopt(e.h, CURLOPT_TIMEOUT_MS, TimeoutMs);
  // Refuses a body whose announced length is too large before reading it; OnBody covers bodies
  // that announce none.
  curl_easy_setopt(e.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(Limits.MaxBytes));
  curl_easy_setopt(e.h, CURLOPT_USERAGENT, "WebProxyForCastra");
  curl_easy_setopt(e.h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e.h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(e.h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e.h, CURLOPT_HEADERDATA, &transfer);
  for (const auto& line : Request.HeaderLines) e.headers = curl_slist_append(e.headers, line.c_str());
  curl_easy_setopt(e.h, CURLOPT_HTTPHEADER, e.headers);
  if (Request.Method == "POST" || Request.Method == "PUT") {
    // The size must be set before the copy: COPYPOSTFIELDS then takes that many bytes, instead of
    // stopping at the first zero byte.
    curl_easy_setopt(e.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(Request.Body.size()));
    curl_easy_setopt(e.h, CURLOPT_COPYPOSTFIELDS, Request.Body.c_str());
    // A PUT is sent as a POST with only the verb replaced.
    if (Request.Method == "PUT") curl_easy_setopt(e.h, CURLOPT_CUSTOMREQUEST, "PUT");
  } else {
    // Any other method goes out as GET, without Body.
    curl_easy_setopt(e.h, CURLOPT_HTTPGET, 1L);
  }

  CURLcode rc = curl_easy_perform(e.h);
  // Comes before the general check, since a stop by OnBody reaches rc only as a write error.
  if (transfer.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) {
    throw EFetchError("response larger than " + std::to_string(Limits.MaxBytes) + " bytes");
  }
  if (rc != CURLE_OK) throw EFetchError(error[0] != 0 ? error : curl_easy_strerror(rc));
  curl_easy_getinfo(e.h, CURLINFO_RESPONSE_CODE, &result.Status);
  char* type = nullptr;
  if (curl_easy_getinfo(e.h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
    result.ContentType = type;
  }
  char* location = nullptr;
  RedirectUrl.clear();
  // libcurl gives the target as an absolute URL, so a relative Location needs no resolving. The
  // string belongs to the handle and is copied before that goes.
  if (curl_easy_getinfo(e.h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
    RedirectUrl = location;
  }
  return result;
}

bool TokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

TFetchResult HttpFetch(const TFetchRequest& Request, const TFetchLimits& Limits) {
  GlobalInit();
  // One deadline covers all hops: with 10000 ms in total and 7000 used by the first, the second
  // gets 3000.
  const auto deadline = Clock::now() + std::chrono::milliseconds(Limits.TotalTimeoutMs);
  TFetchRequest hop = Request;
  for (int redirects = 0;; ++redirects) {
    CheckUrl(hop.Url, Limits);
    long left = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
    // Zero must not reach FetchOnce, because libcurl takes a timeout of 0 as no limit.
    if (left <= 0) throw EFetchError("Operation timed out after " + std::to_string(Limits.TotalTimeoutMs) + " ms");
    std::string next;
    TFetchResult result = FetchOnce(hop, Limits, left, next);
    const long s = result.Status;
    if (next.empty() || (s != 301 && s != 302 && s != 303 && s != 307 && s != 308)) return result;
    // With MaxRedirects 2, up to three requests are sent, and a redirect in the third reply
    // raises.
    if (redirects >= Limits.MaxRedirects) {
      throw EFetchError("Maximum (" + std::to_string(Limits.MaxRedirects) + ") redirects followed");
    }
    // As browsers do: a 303, or a 301 or 302 after a POST, goes on as GET.
    if (s == 303 || ((s == 301 || s == 302) && hop.Method == "POST")) {
      hop.Method = "GET";
      hop.Body.clear();
    }
    hop.Url = next;
  }
}

std::string HeaderLine(std::string_view Key, std::string_view Value) {
  // A line break in the value would start another header, and a zero byte would cut the line where
  // it is passed on as a C string. The explicit length 3 keeps that zero byte in the search set.
  if (Key.empty() || !std::all_of(Key.begin(), Key.end(), TokenChar) ||
      Value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    throw EFetchError("parameter error");
  }
  return std::string(Key) + ": " + std::string(Value);
}

std::string UrlFormEncode(std::string_view Text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Works byte by byte, unsigned so that the shift gives a valid index: "a b&c" becomes "a+b%26c",
  // and a literal "+" becomes "%2B".
  for (unsigned char c : Text) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("@!$'()*-._").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string BuildHttpUrl(const std::string& Host, int Port, const std::string& Path,
                         const std::string& Query) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string path;
  for (unsigned char c : Path) {
    // "%" is left alone, so escapes already in Path are not coded twice.
    if (c <= 0x20 || c >= 0x7F) {
      path += '%';
      path += kHex[c >> 4];
      path += kHex[c & 15];
    } else {
      path += static_cast<char>(c);
    }
  }
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  // A path that holds a query of its own keeps it: the parameters follow
  // it after a second "?", as the command has always sent them.
  std::string query;
  // Path "a b?x=1" with Query "y=2" gives "/a%20b" and "x=1?y=2".
  if (std::size_t q = path.find('?'); q != std::string::npos) {
    query = path.substr(q + 1);
    path.resize(q);
    if (!Query.empty()) query += "?" + Query;
  } else {
    query = Query;
  }
  if (std::size_t f = path.find('#'); f != std::string::npos) path.resize(f);
  TUrlHandle u;
  const std::string port = std::to_string(Port);
  if (curl_url_set(u.h, CURLUPART_SCHEME, "http", 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_HOST, Host.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.h, CURLUPART_PATH, path.c_str(), 0) != CURLUE_OK) {
    throw EFetchError("parameter error");
  }
  std::string url = u.Get(CURLUPART_URL);
  if (url.empty()) throw EFetchError("parameter error");
  // The query goes on as it was coded (the URL API would lower its
  // escapes): printable ASCII only, and no "#" that would end it.
  if (!query.empty()) {
    url += '?';
    for (char c : query) url += c == '#' ? std::string("%23") : std::string(1, c);
  }
  return url;
}

std::vector<std::string> ParseHostList(std::string_view Text) {
  std::vector<std::string> out;
  std::string item;
  // The added comma closes the last item. Runs of separators yield no empty items: "A.org; b.org"
  // gives "a.org" and "b.org", in the lower case CheckUrl compares with.
  for (char c : std::string(Text) + ",") {
    if (c == ',' || c == ' ' || c == '\t' || c == ';') {
      if (!item.empty()) out.push_back(http::LowerAscii(item));
      item.clear();
    } else {
      item += c;
    }
  }
  return out;
}

}  // namespace castra::webproxy
