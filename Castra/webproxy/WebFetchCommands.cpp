// The server-side HTTP fetches: the protocol commands URLRequest and
// URLPost, and the page proxy "/proxy".
#include <pugixml.hpp>

#include "Castra/webproxy/HttpFetch.h"
#include "Castra/http/HttpText.h"
#include "Castra/webproxy/HttpUrlParams.h"
#include "Castra/webproxy/WebProxyMod.h"
#include "Castra/core/ScriptText.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

using webproxy::EFetchError;
using webproxy::TFetchRequest;
using webproxy::TFetchResult;

using http::Dec;
using http::Enc;

namespace {

// The fetched document below Document: texts escaped as the protocol
// escapes them, attributes kept unless NoAttr; an element with element
// children keeps only those.
void CopyEscaped(TXmlElement To, const pugi::xml_node& From, bool NoAttr) {
  TXmlElement e = To.Add(From.name());
  if (!NoAttr) {
    for (pugi::xml_attribute a : From.attributes()) e.Attr(a.name(), a.value());
  }
  // Element children are looked for first, and text is read only when there are none:
  // "<a>x<b>y</b></a>" keeps b with "y" and loses the "x".
  bool children = false;
  for (pugi::xml_node c : From.children()) {
    if (c.type() != pugi::node_element) continue;
    children = true;
    CopyEscaped(e, c, NoAttr);
  }
  if (children) return;
  // Text may come in several nodes, for instance around a CDATA section, so the pieces are joined
  // before they are escaped as one.
  std::string text;
  for (pugi::xml_node c : From.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) text += c.value();
  }
  if (!text.empty()) e.SetText(Enc(text));
}

void CommonHeaders(TFetchRequest& Fetch, const TRequestView& Request) {
  // This assignment replaces the whole list, so it has to come before the request's own headers
  // are added.
  Fetch.HeaderLines = {"Accept: */*", "Connection: close"};
  for (pugi::xml_node item : Request.Node("List/Headers").children()) {
    if (item.type() != pugi::node_element) continue;
    std::string key = Dec(item.child("Key").child_value());
    std::string value = Dec(item.child("Value").child_value());
    // A pair with an empty key or value is skipped, while one that HeaderLine refuses raises and
    // ends the command before anything is fetched.
    if (!key.empty() && !value.empty()) Fetch.HeaderLines.push_back(webproxy::HeaderLine(key, value));
  }
}

}  // namespace

void TWebProxyMod::URLRequest(const TRequestView& Request, TReplyWriter& Reply) {
  FetchCommand(Request, Reply, false);
}

void TWebProxyMod::URLPost(const TRequestView& Request, TReplyWriter& Reply) {
  FetchCommand(Request, Reply, true);
}

// Serves both commands: Post decides how List/Params is read and which method is used. The fetched
// body goes back either as one escaped text or, parsed as XML, as a copy below Document.
void TWebProxyMod::FetchCommand(const TRequestView& Request, TReplyWriter& Reply, bool Post) {
  const bool plain = Request.Option("plain_text_result");
  const bool noAttr = Request.Option("no_xml_attr");
  // The PUT option counts for URLPost alone; URLRequest stays a GET whatever the option says.
  const bool put = Post && Request.Option("use_put_method");
  const int port = static_cast<int>(TRequestView::ParseInt(Request.Text("HTTPPort"), 1, 65535, "HTTPPort"));
  const std::string host = Dec(Request.Raw("ServiceHost"));
  const std::string path = Dec(Request.Raw("ServicePath"));
  if (host.empty()) throw EJobAbort("parameter error");

  TFetchRequest fetch;
  CommonHeaders(fetch, Request);
  std::string query;
  for (pugi::xml_node item : Request.Node("List/Params").children()) {
    if (item.type() != pugi::node_element) continue;
    if (Post) {
      // For URLPost an item is a finished line of the body and is not form-coded: items "a=1" and
      // "b=2" give "a=1", CR LF, "b=2", CR LF. Empty items add no line.
      std::string line = Dec(item.child_value());
      if (!line.empty()) fetch.Body += line + "\r\n";
    } else {
      // For URLRequest the pairs form the query, coded one by one so that their own "&" and "="
      // cannot split it: key "a b" with value "1&2" gives "a+b=1%262".
      if (!query.empty()) query += '&';
      query += webproxy::UrlFormEncode(Dec(item.child("Key").child_value())) + "=" +
               webproxy::UrlFormEncode(Dec(item.child("Value").child_value()));
    }
  }
  fetch.Method = put ? "PUT" : Post ? "POST" : "GET";
  // For URLPost the query is still empty here, so the URL gets no "?".
  fetch.Url = webproxy::BuildHttpUrl(host, port, path, query);
  TFetchResult got = webproxy::HttpFetch(fetch, FFetchLimits);
  // HttpFetch returns any status, so error statuses are turned into a failure here, before the
  // reply is marked as a success.
  if (got.Status >= 400) throw EFetchError(got.StatusLine);

  Reply.Success();
  // The plain form returns before the empty-body test, so an empty body is a valid plain result
  // but a failure for the XML form.
  if (plain) {
    Reply.Node("PlainTextResult", Enc(WellFormedText(got.Body)));
    return;
  }
  if (got.Body.empty()) throw EJobAbort(Post ? "HTTP-POST null response" : "HTTP-GET null response");
  pugi::xml_document doc;
  kovel::LoadBytes(doc, got.Body);
  CopyEscaped(Reply.Block("Document"), doc.document_element(), noAttr);
}

void TWebProxyMod::AjaxProxy(const std::string& Params, http::THttpAnswer& Answer) {
  // Whatever comes back is the fetched site's, not this server's: a page
  // may not run it as its own nor guess its type.
  Answer.Headers = {{"Content-Security-Policy", "sandbox"}, {"X-Content-Type-Options", "nosniff"}};
  Answer.CacheControl = "no-cache";
  try {
    // Parsing raises on bad coding, so it stands inside the try and ends in the same answer as a
    // failed fetch.
    webproxy::TUrlParams p(Params);
    std::optional<std::string> url = p.Find("url");
    if (!url) throw EJobAbort("url parameter not found");
    LogDetail("AjaxProxy: proxy url = " + *url);
    TFetchRequest fetch;
    // The method is left at its default, so the proxy sends GET.
    fetch.Url = *url;
    fetch.HeaderLines = {"Accept: */*"};
    TFetchResult got = webproxy::HttpFetch(fetch, FFetchLimits);
    if (got.Status >= 400) throw EFetchError(got.StatusLine);
    Answer.Status = static_cast<int>(got.Status);
    Answer.ContentType = got.ContentType;
    Answer.Body = std::move(got.Body);
  } catch (const std::exception& e) {
    Log(std::string("AjaxProxy:*EXCEPTION* ") + e.what());
    // The fields are set again because the try may have got part of the way. The caller sees a
    // fixed text under status 200; the reason goes to the log alone. The headers set before the
    // try stay.
    Answer.Status = 200;
    Answer.ContentType = "text/plain";
    Answer.Body = "Proxy Exception";
  }
}

}  // namespace castra
