// The server settings the set-up wizard shows, as one table, and how their
// values are read from and written into the server's configuration
// document (NVAppService.xml), together with its two lists: the serial
// devices (Class/Serial/DeviceList) and the MQTT end points
// (Class/MQTT/EndPointList).
//
// Values travel as texts: a flag "True" or "False", a number its decimal
// text, a text as typed. Everything the table does not name keeps its text
// and attributes when the document is written back.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace setlow {

enum class TSettingKind { Flag, Number, Text, EscapedText, Password, Port, List };

struct TSetting {
  const char* Path;     // below Document
  int Tab;              // 1 to 11
  const char* Control;  // the widget's object name
  const char* Label;
  TSettingKind Kind;
  int Min = 0, Max = 0, Initial = 0;  // numbers only
  const char* Note = nullptr;         // a second line under the control
};

// The 45 settings, in the order they are read and written. A number's
// Initial is the server's own default of that key.
const std::vector<TSetting>& ServerSettings();
// The server's built-in default text of the key at Path ("Class/Session/
// ExpirationTime"), taken from the server's own table of that section.
std::string ServerDefault(const std::string& Path);
// The captions of the 11 tabs.
const std::vector<const char*>& SettingTabs();

// A number setting whose text in the file is no number to the server.
struct TNotANumber {
  std::size_t Index;  // in ServerSettings() (a setting the page shows)
  std::string Text;   // as the file holds it
  // A setting the page does not show: its path below Document and the
  // server's default, which the server uses in its place.
  std::string Path = {};
  std::string Default = {};
};

// Every whole-number setting the server reads (its path below Document,
// "Class/User/SessionPool", and its built-in default), those the page
// shows among them, in the file's order.
struct TServerNumber {
  std::string Path;
  std::string Default;
};
const std::vector<TServerNumber>& ServerNumbers();

// The whole-number settings the page does not show whose text in Doc the
// server reads as no number (an empty one it takes as its default), each
// with its Path and Default: the page cannot mend them, a save keeps
// their texts.
std::vector<TNotANumber> UnshownNotNumbers(const pugi::xml_document& Doc);

// One text per setting of the table (lists: empty). Flags read "True"
// exactly when the element says so; a number reads as the server reads it
// (castra::SettingNumber), even outside its range (the server works with
// it), an empty or missing one as its initial value; the mail address is
// unescaped. A number whose text is no number to the server ("abc", " 5 ",
// "99999999999") reads as its initial value, the server's default, which
// the server uses in its place; each such setting is added to NotNumbers
// (when given) in table order.
std::vector<std::string> ReadSettings(const pugi::xml_document& Doc, std::vector<TNotANumber>* NotNumbers = nullptr);

// Sets every setting's element from Values (one per table row, lists
// skipped): a missing element, or a missing service under Class, is made
// at the end of its parent. A number outside its range is left as it
// stands when Doc holds that very number as the server reads it (the
// file's own value, untouched by the user), and is otherwise brought to
// the nearer bound; a number text that is not a whole number is written as
// its range's minimum.
void WriteSettings(pugi::xml_document& Doc, const std::vector<std::string>& Values);

// The two lists. A row is its sub item texts in the order of the columns.
enum class TListKind { Serial, MQTT };
using TRow = std::vector<std::string>;

// The element names of a row's sub items.
const std::vector<const char*>& ListColumns(TListKind Kind);
// Class/Serial/DeviceList or Class/MQTT/EndPointList.
const char* ListPath(TListKind Kind);

// The rows of the list in document order (a missing sub item reads as "";
// an end point's WillMessage unescaped).
std::vector<TRow> ReadList(const pugi::xml_document& Doc, TListKind Kind);
// Replaces the list element (made when missing) by one Item per row, each
// holding one element per column; an end point's WillMessage is escaped.
// Texts go in through the XML writer, so any typed character is kept.
void WriteList(pugi::xml_document& Doc, TListKind Kind, const std::vector<TRow>& Rows);

// True when a serial device's title can stand in the list: the server
// passes it into the device's event lines and scripts as it stands, so it
// holds no character the protocol's escaping would change ("&", "<", ">",
// "[", "]", "%", "*", TAB or CR LF).
bool IsPlainDeviceTitle(const std::string& Title);

// A number setting's text as the page keeps it: the whole number brought
// into [Min, Max]; Fallback when Text is not a whole number.
int ClampedNumber(const std::string& Text, int Min, int Max, int Fallback);

}  // namespace setlow
