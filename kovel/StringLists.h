// Comma texts, line-list searches and the small text routines every
// service uses.
//
// A comma text joins items with ","; an item holding a blank, a control
// character, a double quote or a comma is written in double quotes with its
// inner quotes doubled (a list of one empty item is written ""). Reading
// it back, a quoted item ends at its closing quote and an unquoted item at
// a comma, a blank or a control character; blanks between items are
// skipped and a trailing comma adds an empty item.
#pragma once

#include <string>
#include <string_view>

#include "kovel/Lines.h"

namespace kovel {

// The items of a comma text.
Lines XmtSplitCommaText(std::string_view CommaText);
// The comma text of a list of items.
std::string XmtJoinCommaText(const Lines& Items);

// Reads CSVString as a comma text, appends Item when no item equals it
// ignoring (ASCII) letter case, and writes the comma text back.
void XmtAddCSVItem(std::string& CSVString, std::string_view Item);

// True when A and B are equal but for the letter case of ASCII letters.
bool XmtSameTextIgnoringCase(std::string_view A, std::string_view B);

// Index of the first line at or after StartIdx (0 when negative) that
// begins with SubStr (case-sensitive); -1 when none does.
int XmtFindSubStr(const Lines& List, std::string_view SubStr, int StartIdx);

// Text without the blanks and control characters (bytes up to ' ') at
// either end.
std::string XmtTrim(std::string_view Text);
// Text with its ASCII letters in upper case (class and module names).
std::string XmtUpperCase(std::string_view Text);

}  // namespace kovel
