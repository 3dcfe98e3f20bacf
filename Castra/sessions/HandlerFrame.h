// The frame every SESSION handler shares: the reply skeleton first, the
// work inside one guarded block, and any error turned into a "Fail" reply
// with its message and a log line "<LogName>:*EXCEPTION* <message>"; plus
// the readers of request elements and options, and the writers of payload
// blocks.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "kovel/Lines.h"

namespace castra {

// Runs Body for a handler. ErrorCode goes into a "Fail" reply; Body sets
// the "Success" result itself.
void RunSessionHandler(pugi::xml_document& Request, kovel::Lines& Reply, const char* LogName,
                       const char* ErrorCode, const std::function<void()>& Body);

// The text of Request/<Name>, "" when absent.
std::string RequestText(const pugi::xml_document& Request, std::string_view Name);
// True when the Command element carries Name="yes" (exactly).
bool CommandOption(const pugi::xml_document& Request, const char* Name);
// The attribute's text, "" when absent.
std::string CommandAttr(const pugi::xml_document& Request, const char* Name);

// "<Tag>Text</Tag>" with Text XML-escaped, after Indent blanks.
std::string XmlLine(int Indent, std::string_view Tag, std::string_view Text);

// The payload block "  <List>", "    <Inner>", Rows, "    </Inner>",
// "  </List>"; Rows are lines already indented and made safe.
kovel::Lines ListBlock(std::string_view Inner, const kovel::Lines& Rows);

// The texts of the children of the payload List/Records, in order.
kovel::Lines PayloadRecords(const pugi::xml_document& Request);

// Logs under module "SESSION".
void SessionLog(const std::string& Text, int Level = 0);

}  // namespace castra
