// The gateway's HTTP client (libcurl): one fetch of a URL on a handle of
// its own, for the URLRequest and URLPost commands and the page proxy.
//
// Limits of every fetch: http and https only, also for every redirect;
// at most MaxRedirects redirects, each checked before it is followed; a
// connection within ConnectTimeoutMs and the whole fetch, redirects
// included, within TotalTimeoutMs; at most MaxBytes of response body.
// AllowedHosts, when not empty, names the only hosts a fetch (or a
// redirect) may reach.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace castra::webproxy {

// A fetch that could not be made or was refused; the text says why.
class EFetchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TFetchLimits {
  int MaxRedirects = 5;
  long ConnectTimeoutMs = 10000;
  long TotalTimeoutMs = 60000;
  std::size_t MaxBytes = 32 * 1024 * 1024;
  std::vector<std::string> AllowedHosts;  // lower case; empty: any host
};

struct TFetchRequest {
  std::string Method = "GET";            // GET, POST or PUT
  std::string Url;
  std::vector<std::string> HeaderLines;  // "Name: value", checked (HeaderLine)
  std::string Body;                      // POST and PUT
};

struct TFetchResult {
  long Status = 0;
  std::string StatusLine;   // "HTTP/1.1 404 Not Found", without the line end
  std::string ContentType;  // "" when the response named none
  std::string Body;
};

// Fetches Request. Any status comes back; EFetchError for a fetch that
// failed or broke a limit.
TFetchResult HttpFetch(const TFetchRequest& Request, const TFetchLimits& Limits);

// "Key: Value" for a request header. Raises EFetchError "parameter error"
// when either holds CR, LF or NUL, or the key holds ":" or is no token.
std::string HeaderLine(std::string_view Key, std::string_view Value);

// Form coding of one query key or value: letters, digits, "@", "!", "$",
// "'", "(", ")", "*", "-", "." and "_" stay, a blank becomes "+", every
// other byte "%" and two upper-case hexadecimal digits.
std::string UrlFormEncode(std::string_view Text);

// The URL http://Host:Port followed by Path and, when Query is not empty,
// "?" and Query, made with libcurl's URL API: a host that is no host name
// or address fails (EFetchError "parameter error"), and blanks, control
// characters and bytes beyond ASCII in Path are percent-coded.
std::string BuildHttpUrl(const std::string& Host, int Port, const std::string& Path,
                         const std::string& Query);

// Reads a comma or blank separated list of host names (lower-cased).
std::vector<std::string> ParseHostList(std::string_view Text);

}  // namespace castra::webproxy
