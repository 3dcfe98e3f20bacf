// The pieces of a user document that the user manager reads and writes
// outside its windows: the built-in permission flags, the check of a flag
// name, the dates of the validity tab and the texts of its elements.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
// Sets the text of Parent's child Name (made when missing), its control
// characters dropped as from every typed text (castra::client::DocumentText).
void SetChildText(pugi::xml_node Parent, const char* Name, const QString& Text);

// The operator's own changes to a user, against the user as the editor
// showed it: each text of Account and Login that differs, each permission
// flag that differs or was added or removed, the groups added and removed.
// Laid over the user as another session left it, they keep that session's
// changes where the operator changed nothing.
struct TUserEdits {
  using TTexts = std::vector<std::pair<std::string, std::string>>;  // element, text
  TTexts Account, Login, Flags;
  std::vector<std::string> RemovedFlags;
  QStringList AddedGroups, RemovedGroups;
};
// The edits that make Shown (a User element) into Edited.
TUserEdits EditsOf(pugi::xml_node Shown, pugi::xml_node Edited, const QStringList& ShownGroups,
                   const QStringList& EditedGroups);
// Edits laid over User and its Groups (group names compare without regard
// to case, as the editor's do).
void ApplyEdits(const TUserEdits& Edits, pugi::xml_node User, QStringList& Groups);

}  // namespace cadwin
