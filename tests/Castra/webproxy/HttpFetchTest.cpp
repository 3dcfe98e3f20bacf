// The gateway's HTTP client against a real local HTTP peer: methods,
// headers and bodies as sent, redirects and their limits, the schemes and
// hosts a fetch may reach, the size cap and the time limits.
#include <gtest/gtest.h>

#include <chrono>

#include "Castra/webproxy/HttpFetch.h"
#include "WebPeer.h"

using namespace castra::webproxy;

namespace {

// gtest builds a new fixture for each test, so each has its own peer. Get is for fetches that
// should succeed and lets an EFetchError escape, which fails the test; FailureOf is for those
// whose error text is checked.
class HttpFetchTest : public ::testing::Test {
 protected:
  TFetchResult Get(const std::string& Path, const TFetchLimits& Limits = {}) {
    TFetchRequest r;
    r.Url = peer_.Url(Path);
    return HttpFetch(r, Limits);
  }
  // An empty string means that the fetch finished, so comparing with "" is a check for success.
  // Only EFetchError is turned into text.
  std::string FailureOf(const std::string& Url, const TFetchLimits& Limits = {}) {
    TFetchRequest r;
    r.Url = Url;
    try {
      HttpFetch(r, Limits);
    } catch (const EFetchError& e) {
      return e.what();
    }
    return "";
  }
  web_test::WebPeer peer_;
};

}  // namespace

TEST_F(HttpFetchTest, MethodsHeadersAndBodiesArriveAsSent) {
  TFetchRequest post;
  post.Method = "POST";
  post.Url = peer_.Url("/echo?x=1");
  post.HeaderLines = {"Accept: */*", HeaderLine("X-Token", "abc")};
  post.Body = "line1\r\nline2\r\n";
  TFetchResult got = HttpFetch(post, {});
  EXPECT_EQ(got.Status, 200);
  EXPECT_EQ(got.StatusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(got.ContentType, "text/plain");
  // The peer's echo starts with method and target, so this also shows that the query string was
  // sent unchanged.
  EXPECT_NE(got.Body.find("method=POST\ntarget=/echo?x=1\n"), std::string::npos) << got.Body;
  EXPECT_NE(got.Body.find("header:x-token=abc"), std::string::npos);
  EXPECT_NE(got.Body.find("body=line1\r\nline2\r\n"), std::string::npos);
  post.Method = "PUT";
  EXPECT_NE(HttpFetch(post, {}).Body.find("method=PUT"), std::string::npos);

  TFetchResult image = Get("/image");
  EXPECT_EQ(image.ContentType, "image/png");
  // The length is given because the body holds a zero byte, at which a plain literal would end.
  EXPECT_EQ(image.Body, std::string("\x89PNG\r\n\x1a\n\x00\x01\x02\xff", 12));
  TFetchResult missing = Get("/status?code=404");
  // An HTTP error status is a normal result with status and body, not an EFetchError.
  EXPECT_EQ(missing.Status, 404);
  EXPECT_EQ(missing.StatusLine, "HTTP/1.0 404 Not Found");
}

TEST_F(HttpFetchTest, RedirectsAreFollowedWithinTheirLimit) {
  // Five hops are exactly the limit; n=5 below needs one more and fails.
  EXPECT_NE(Get("/redirect?n=4").Body.find("target=/echo"), std::string::npos);  // five hops
  EXPECT_EQ(FailureOf(peer_.Url("/redirect?n=5")), "Maximum (5) redirects followed");
  // A 303 after a POST goes on as GET.
  TFetchRequest post;
  post.Method = "POST";
  post.Url = peer_.Url("/see-other");
  post.Body = "x";
  EXPECT_NE(HttpFetch(post, {}).Body.find("method=GET"), std::string::npos);
}

TEST_F(HttpFetchTest, OnlyHttpAndHttpsAndTheAllowedHostsAreReached) {
  EXPECT_EQ(FailureOf("file:///etc/passwd"), "URL scheme not allowed: file");
  EXPECT_EQ(FailureOf("ftp://127.0.0.1/x"), "URL scheme not allowed: ftp");
  // The scheme is checked again on each redirect target, not only on the URL passed in.
  EXPECT_EQ(FailureOf(peer_.Url("/redirect-to?url=file:///etc/passwd")), "URL scheme not allowed: file");
  EXPECT_EQ(FailureOf(peer_.Url("/redirect-to?url=gopher://127.0.0.1/")), "URL scheme not allowed: gopher");
  TFetchLimits only;
  only.AllowedHosts = {"127.0.0.1"};
  EXPECT_EQ(Get("/echo", only).Status, 200);
  EXPECT_EQ(FailureOf(peer_.Url("/redirect-to?url=http://localhost:1/"), only), "host not allowed: localhost");
  // A URL without a scheme is an http URL.
  EXPECT_EQ(FailureOf("127.0.0.1:" + std::to_string(peer_.Port()) + "/echo"), "");
}

TEST_F(HttpFetchTest, SizeCapAndTimeLimits) {
  TFetchLimits small;
  small.MaxBytes = 1000;
  // The cap is inclusive: 1000 bytes pass and 1001 fail.
  EXPECT_EQ(Get("/big?n=1000", small).Body.size(), 1000u);
  EXPECT_EQ(FailureOf(peer_.Url("/big?n=1001"), small), "response larger than 1000 bytes");
  TFetchLimits quick;
  quick.TotalTimeoutMs = 500;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_NE(FailureOf(peer_.Url("/slow?s=3"), quick).find("timed out"), std::string::npos);
  // The bound leaves room above the 500 ms limit for a slow machine, yet still shows that the
  // limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // Nothing listens there.
  EXPECT_NE(FailureOf("http://127.0.0.1:1/"), "");
}
