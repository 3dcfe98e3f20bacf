// The pieces of a user document that the user manager reads and writes
// outside its windows: the built-in permission flags, the check of a flag
// name, the dates of the validity tab and the texts of its elements.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>

#include <pugixml.hpp>

namespace cadwin {

// One row of the built-in permission flag table.
struct TBuiltInFlag {
  const char* Name;
  bool NewUserDefault;
  const char* Description;
};
inline constexpr int BuiltInFlagCount = 8;
const TBuiltInFlag& BuiltInFlag(int Position);
// The memo's text for a user-defined flag.
QString UserDefinedFlagText();

// True when Name can stand as an element name of its own: a letter or "_"
// first, then letters, digits, "_", "-" and "." (no blanks, no colon, no
// markup). Flags travel as element names of the user document.
bool IsFlagName(const QString& Name);

// A date of the validity tab: "yyyy/mm/dd" (one-digit month and day and a
// following time of day are read too; so is "yyyy-mm-dd"). Raises
// EUserRecordError "'<Text>' is not a valid date" for anything else.
QDate ReadRecordDate(const QString& Text);
// The date as "yyyy/mm/dd".
QString XmtDateToStr(const QDate& Date);
// A stored integer (the session limit). Raises EUserRecordError.
int ReadRecordInteger(const QString& Text);

class EUserRecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The text of Parent's child Name, the child being made empty when it is
// missing (so that a write-back finds it).
QString ChildText(pugi::xml_node Parent, const char* Name);
// Sets the text of Parent's child Name (made when missing).
void SetChildText(pugi::xml_node Parent, const char* Name, const QString& Text);

}  // namespace cadwin
