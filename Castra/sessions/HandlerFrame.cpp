/*
 * Wraps the work of a SESSION handler so that an exception becomes a logged "Fail" reply, and
 * supplies small helpers that read request fields and build escaped payload lines. A handler
 * passes its work as Body, which reads its input through these helpers and fills Reply after the
 * skeleton is in place.
 */
#include "Castra/sessions/HandlerFrame.h"

#include <exception>

#include "Castra/core/NVAppService.h"
#include "kovel/KovelTools.h"

namespace castra {

void RunSessionHandler(pugi::xml_document& Request, kovel::Lines& Reply, const char* LogName,
                       const char* ErrorCode, const std::function<void()>& Body) {
  const std::string msgId = kovel::GetPathText(Request, "Header/MsgID");
  kovel::BuildReplySkel(msgId, Reply);
  try {
    Body();
  } catch (const std::exception& e) {
    SvcLogMsg("SESSION", std::string(LogName) + ":*EXCEPTION* " + e.what(), 0);
    // Body may have added to Reply before it threw, so the failure starts again from the skeleton.
    kovel::BuildReplySkel(msgId, Reply);
    kovel::SetReplyResult(Reply, "Fail", e.what(), ErrorCode);
  }
}

std::string RequestText(const pugi::xml_document& Request, std::string_view Name) {
  return kovel::GetPathText(Request, "Request/" + std::string(Name));
}

bool CommandOption(const pugi::xml_document& Request, const char* Name) {
  return CommandAttr(Request, Name) == "yes";
}

std::string CommandAttr(const pugi::xml_document& Request, const char* Name) {
  // pugixml's null handles make a missing element or attribute read as "", so callers need no
  // check of their own.
  return kovel::FindPath(Request, "Request/Command").attribute(Name).value();
}

std::string XmlLine(int Indent, std::string_view Tag, std::string_view Text) {
  std::string line(static_cast<size_t>(Indent), ' ');
  line += "<";
  line += Tag;
  line += ">";
  line += kovel::XmlEscape(Text);
  line += "</";
  line += Tag;
  line += ">";
  return line;
}

kovel::Lines ListBlock(std::string_view Inner, const kovel::Lines& Rows) {
  kovel::Lines block;
  block.reserve(Rows.size() + 4);
  block.push_back("  <List>");
  block.push_back("    <" + std::string(Inner) + ">");
  block.insert(block.end(), Rows.begin(), Rows.end());
  block.push_back("    </" + std::string(Inner) + ">");
  block.push_back("  </List>");
  return block;
}

kovel::Lines PayloadRecords(const pugi::xml_document& Request) {
  kovel::Lines out;
  pugi::xml_node records = kovel::FindPath(Request, "List/Records");
  for (pugi::xml_node c = records.first_child(); c; c = c.next_sibling()) {
    // Blank text and comments between records are skipped, but an empty element still yields "".
    if (c.type() == pugi::node_element) out.push_back(c.text().get());
  }
  return out;
}

void SessionLog(const std::string& Text, int Level) { SvcLogMsg("SESSION", Text, Level); }

}  // namespace castra
