/*
 * Holds one request document that the constructor starts, the chained calls extend and Send saves
 * to lines and passes to the host. The answer comes back as a parsed document plus a success flag
 * and unescaped error text.
 */
#include "Castra/devices/InnerCall.h"

#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"

namespace castra::devices {

std::string TInnerReply::Node(std::string_view Name) const {
  return kovel::GetPathText(Doc, "Reply/" + std::string(Name));
}

pugi::xml_node TInnerReply::Path(std::string_view P) const { return kovel::FindPath(Doc, P); }

TInnerCall::TInnerCall(std::string_view Class, std::string_view Command) {
  kovel::BuildCmdDoc(Class, Command, FDoc, {});
}

// Always appends, so the same Name given twice yields two elements, in call order.
TInnerCall& TInnerCall::Elem(std::string_view Name, std::string_view Value, const std::vector<TNameValue>& Attrs) {
  pugi::xml_node e = kovel::FindPath(FDoc, "Request").append_child(std::string(Name).c_str());
  e.text().set(std::string(Value).c_str());
  for (const auto& [k, v] : Attrs) e.append_attribute(k.c_str()) = v.c_str();
  return *this;
}

TInnerCall& TInnerCall::Attr(std::string_view Name, std::string_view Value) {
  pugi::xml_node c = kovel::FindPath(FDoc, "Request/Command");
  const std::string n(Name);
  pugi::xml_attribute a = c.attribute(n.c_str());
  // An existing attribute is overwritten rather than doubled, so the last call for a Name wins.
  if (!a) a = c.append_attribute(n.c_str());
  a = std::string(Value).c_str();
  return *this;
}

// The block hangs on the document's root beside Request, not inside it; the caller fills the
// returned node before Send.
pugi::xml_node TInnerCall::Block(std::string_view Name) {
  return FDoc.document_element().append_child(std::string(Name).c_str());
}

TInnerReply TInnerCall::Send(TModuleHost& Host) const {
  TInnerReply r;
  kovel::Lines lines = kovel::SaveLines(FDoc);
  TCallResult c = Host.Send("localhost", lines);
  r.Ok = c.Ok;
  if (!c.Ok) {
    r.ErrorText = c.ErrorText.empty() ? std::string("no Success reply") : kovel::XmtReplaceXMLText(c.ErrorText, false);
  }
  if (!c.Reply.empty()) {
    try {
      kovel::LoadLines(r.Doc, c.Reply);
    } catch (const std::exception&) {
      // A reply that does not parse leaves an empty Doc; Ok and ErrorText keep what the call
      // reported.
      r.Doc.reset();
    }
  }
  return r;
}

}  // namespace castra::devices
