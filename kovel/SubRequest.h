// TSubRequest and TSubReply: the request builder and the reply reader of
// every party that asks a service. A server module builds the request
// (Request children with their attributes, the Command's attributes and
// flags, payload blocks and copied subtrees at the end of Message) and
// hands it to its host; a client program hands it to its server link. The
// reply comes back as a document, never parsed from text in-process and
// parsed once over TCP.
//
// The builder follows the protocol's own helpers: a Request child or a
// Command attribute that is set twice keeps its place and takes the last
// value, and a name that would not parse again (also one with a "/")
// raises EXMLDocError "invalid element name".
// Values are stored as text; a value the protocol wants escaped twice is
// escaped by the caller before it is handed over.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <pugixml.hpp>

#include "kovel/Lines.h"

namespace kovel {

// One request element or command attribute: name and text.
using TNameValue = std::pair<std::string, std::string>;

class TSubRequest {
 public:
  // The request skeleton of Class and Command (a fresh header).
  TSubRequest(std::string_view Class, std::string_view Command);
  // A copy of a request another party wrote (a document passed on as it
  // came, header and all).
  explicit TSubRequest(const pugi::xml_document& Document) { FDoc.reset(Document); }

  // Request/<Name> holding Value, with Attrs on it in order.
  TSubRequest& Elem(std::string_view Name, std::string_view Value,
                    const std::vector<TNameValue>& Attrs = {});
  // Every pair of Elements in turn, as Elem.
  TSubRequest& Elems(const std::vector<TNameValue>& Elements);
  // An attribute of Command, and every pair of Attrs in turn.
  TSubRequest& Attr(std::string_view Name, std::string_view Value);
  TSubRequest& Attrs(const std::vector<TNameValue>& Attrs);
  // "yes" or "no" for Command's attribute Name.
  TSubRequest& Flag(std::string_view Name, bool On) { return Attr(Name, On ? "yes" : "no"); }
  // A new payload block at the end of Message ("List", "Document").
  pugi::xml_node Block(std::string_view Name);
  // A deep copy of Subtree at the end of Message (an empty node adds nothing).
  TSubRequest& Copy(const pugi::xml_node& Subtree);
  // The Message element, for a caller that writes its blocks itself.
  pugi::xml_node Message() { return FDoc.document_element(); }

  const pugi::xml_document& Doc() const { return FDoc; }
  // The whole document, for the rare caller that edits the Header (the
  // hosts a forwarded question already passed).
  pugi::xml_document& Doc() { return FDoc; }
  // The request as the transport sends it.
  kovel::Lines Lines() const;
  // The document in the form its lines would give it (SettleDocument): what
  // the transports hand over. Settling changes nothing a reader sees.
  const pugi::xml_document& Settled() const;

 private:
  // Mutable for Settled, which only puts the document in its settled form.
  mutable pugi::xml_document FDoc;
};

// A reply, parsed once. A request that got no reply (no connection, an
// aborted call, a module host that refused it) has an empty document and
// the reason in ErrorText.
struct TSubReply {
  bool Ok = false;        // Reply/Result is "Success"
  std::string ErrorText;  // Reply/ErrorText with the protocol's escaping undone, or the reason
  // The same as the reply carries it (still escaped), or the reason: for
  // the few places that pass a failure on as the wire had it.
  std::string RawErrorText;
  std::string UsedDB;     // Reply/UsedDB on success
  pugi::xml_document Doc;
  // The request reached its server whole: always so when a reply came.
  // Without a reply (a cancel, a broken connection) it tells a request that
  // never left from one that may have been carried out.
  bool Sent = false;

  // Reply/Result ("" without a reply).
  std::string Result() const { return Node("Result"); }
  // Reply/<Name> as the reply carries it (still escaped as on the wire).
  std::string Node(std::string_view Name) const;
  // An element at a path below Message ("List/Records"); empty when missing.
  pugi::xml_node Path(std::string_view Path) const;
  // ErrorText, or "no Success reply" for a failure that carried no text.
  std::string Failure() const { return ErrorText.empty() ? std::string("no Success reply") : ErrorText; }
  // Whether a reply document came.
  bool Answered() const { return static_cast<bool>(Doc.document_element()); }
  // The reply as the transport carried it (empty without a reply).
  kovel::Lines Lines() const;

  // A failure that got no reply: Why as both error texts.
  static TSubReply Failed(std::string Why);
  // The reply Reply as a transport hands it over: settled, its result read
  // once. A transport that came back without a reply document fails with
  // the text a reading of no lines gives.
  static TSubReply From(pugi::xml_document&& Reply);
};

}  // namespace kovel
