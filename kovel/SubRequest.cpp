/*
 * Builds a request document piece by piece and turns what came back into a reply whose outcome is
 * already read. The building calls edit one document and mostly return the request itself, so they
 * can be chained; elements go under Request, attributes on its Command, and blocks and copies at
 * the end of the root. A reply ends up as a success, a failure with its text, or no document at
 * all.
 */
#include "kovel/SubRequest.h"

#include <exception>

#include "kovel/KovelTools.h"
#include "kovel/XmlElement.h"
#include "kovel/XmlLines.h"

namespace kovel {

TSubRequest::TSubRequest(std::string_view Class, std::string_view Command) {
  BuildCmdDoc(Class, Command, FDoc, {});
}

TSubRequest& TSubRequest::Elem(std::string_view Name, std::string_view Value,
                               const std::vector<TNameValue>& Attrs) {
  pugi::xml_node request = FindPath(FDoc, "Request");
  pugi::xml_node existing = request.child(std::string(Name).c_str());
  TXmlElement e = existing ? TXmlElement(existing) : TXmlElement(request).Add(Name);
  e.SetText(Value);
  for (const auto& [k, v] : Attrs) e.Attr(k, v);
  return *this;
}

TSubRequest& TSubRequest::Elems(const std::vector<TNameValue>& Elements) {
  for (const auto& [k, v] : Elements) Elem(k, v);
  return *this;
}

TSubRequest& TSubRequest::Attr(std::string_view Name, std::string_view Value) {
  TXmlElement(FindPath(FDoc, "Request/Command")).Attr(Name, Value);
  return *this;
}

TSubRequest& TSubRequest::Attrs(const std::vector<TNameValue>& Attrs) {
  for (const auto& [k, v] : Attrs) Attr(k, v);
  return *this;
}

pugi::xml_node TSubRequest::Block(std::string_view Name) {
  // The node returned points into FDoc, so it must not be used after this request is gone.
  return TXmlElement(FDoc.document_element()).Add(Name).Node();
}

TSubRequest& TSubRequest::Copy(const pugi::xml_node& Subtree) {
  if (Subtree) FDoc.document_element().append_copy(Subtree);
  return *this;
}

kovel::Lines TSubRequest::Lines() const { return SaveLines(FDoc); }

const pugi::xml_document& TSubRequest::Settled() const {
  // Works on FDoc in place although the method is const, so threads sharing one request need their
  // own locking.
  SettleDocument(FDoc);
  return FDoc;
}

std::string TSubReply::Node(std::string_view Name) const {
  return GetPathText(Doc, "Reply/" + std::string(Name));
}

pugi::xml_node TSubReply::Path(std::string_view P) const { return FindPath(Doc, P); }

TSubReply TSubReply::Failed(std::string Why) {
  TSubReply r;
  // Copied here and moved on the next line; the other order could leave this text empty.
  r.ErrorText = Why;
  r.RawErrorText = std::move(Why);
  return r;
}

TSubReply TSubReply::From(pugi::xml_document&& Reply) {
  TSubReply r;
  if (!Reply.document_element()) {
    // As the result of no lines has always read.
    try {
      // The exception from loading no lines supplies both error texts; Ok and Sent stay false.
      pugi::xml_document none;
      LoadLines(none, kovel::Lines());
    } catch (const std::exception& e) {
      r.ErrorText = r.RawErrorText = e.what();
    }
    return r;
  }
  SettleDocument(Reply);
  r.Doc = std::move(Reply);
  r.Sent = true;
  if (GetPathText(r.Doc, "Reply/Result") == "Success") {
    r.Ok = true;
    r.UsedDB = GetPathText(r.Doc, "Reply/UsedDB");
  } else {
    r.RawErrorText = GetPathText(r.Doc, "Reply/ErrorText");
    // Only this copy is unescaped; RawErrorText keeps the wire form.
    r.ErrorText = XmtReplaceXMLText(r.RawErrorText, false);
  }
  return r;
}

kovel::Lines TSubReply::Lines() const {
  return Answered() ? SaveLines(Doc) : kovel::Lines();
}

}  // namespace kovel
