/*
 * Builds a request document for another service and sorts the document that comes back into a
 * result. The constructor lays down the skeleton, the chained setters add to that one document,
 * and Lines or Settled hands it out. From takes over a parsed reply and marks it as a success with
 * UsedDB or a failure with error texts; Node and Path then read the document it kept.
 */
#include "Castra/core/SubRequest.h"

#include <exception>

#include "Castra/core/ReplyWriter.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra {

TSubRequest::TSubRequest(std::string_view Class, std::string_view Command) {
  kovel::BuildCmdDoc(Class, Command, FDoc, {});
}

TSubRequest& TSubRequest::Elem(std::string_view Name, std::string_view Value,
                               const std::vector<TNameValue>& Attrs) {
  pugi::xml_node request = kovel::FindPath(FDoc, "Request");
  // A name already under Request is written over, not repeated: Step set to 1 and then to 2 leaves
  // one Step holding 2.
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
  TXmlElement(kovel::FindPath(FDoc, "Request/Command")).Attr(Name, Value);
  return *this;
}

TSubRequest& TSubRequest::Attrs(const std::vector<TNameValue>& Attrs) {
  for (const auto& [k, v] : Attrs) Attr(k, v);
  return *this;
}

// Unlike Elem, this adds a new element at each call, even under a name already used.
pugi::xml_node TSubRequest::Block(std::string_view Name) {
  return TXmlElement(FDoc.document_element()).Add(Name).Node();
}

TSubRequest& TSubRequest::Copy(const pugi::xml_node& Subtree) {
  // An empty node adds nothing. The copy is deep, so the source document need not outlive the
  // request.
  if (Subtree) FDoc.document_element().append_copy(Subtree);
  return *this;
}

kovel::Lines TSubRequest::Lines() const { return kovel::SaveLines(FDoc); }

const pugi::xml_document& TSubRequest::Settled() const {
  kovel::SettleDocument(FDoc);
  return FDoc;
}

std::string TSubReply::Node(std::string_view Name) const {
  return kovel::GetPathText(Doc, "Reply/" + std::string(Name));
}

pugi::xml_node TSubReply::Path(std::string_view P) const { return kovel::FindPath(Doc, P); }

TSubReply TSubReply::From(pugi::xml_document&& Reply) {
  TSubReply r;
  if (!Reply.document_element()) {
    // As the result of no lines has always read.
    try {
      pugi::xml_document none;
      kovel::LoadLines(none, kovel::Lines());
    } catch (const std::exception& e) {
      r.ErrorText = r.RawErrorText = e.what();
    }
    return r;
  }
  kovel::SettleDocument(Reply);
  r.Doc = std::move(Reply);
  // Only the exact text "Success" counts; a reply without a Result is a failure.
  if (kovel::GetPathText(r.Doc, "Reply/Result") == "Success") {
    r.Ok = true;
    r.UsedDB = kovel::GetPathText(r.Doc, "Reply/UsedDB");
  } else {
    r.RawErrorText = kovel::GetPathText(r.Doc, "Reply/ErrorText");
    r.ErrorText = kovel::XmtReplaceXMLText(r.RawErrorText, false);
  }
  return r;
}

kovel::Lines TSubReply::Lines() const {
  return Answered() ? kovel::SaveLines(Doc) : kovel::Lines();
}

}  // namespace castra
