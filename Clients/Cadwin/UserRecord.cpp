/*
 * Converts between the XML user record and the values an editor works with, and carries one
 * operator's changes over to another copy of the record. ChildText and SetChildText reach single
 * elements and create those that are missing, while the date and integer readers turn stored text
 * into values or throw EUserRecordError. EditsOf compares the user as shown with the user as
 * edited and keeps just the differences; ApplyEdits then lays these over a User element and group
 * list that may have changed meanwhile. No state is kept between calls.
 */
#include "Clients/Cadwin/UserRecord.h"

#include <QRegularExpression>

#include <string_view>

#include "Clients/common/TypedText.h"

namespace cadwin {

namespace {

// A row's place is the Position that BuiltInFlag takes, unchecked, so reordering the rows changes
// what each index yields.
const TBuiltInFlag kFlags[BuiltInFlagCount] = {
    {"AllowLogin", true,
     "ログイン可能に設定します。この設定を有効にしないとクライアントアプリケーションは一切使用できません。"},
    {"AdminTask", false, "システム全体の管理を行う特権を与えます。システム管理者のみ設定してください。"},
    {"Cadwin", false,
     "ユーザー管理アプリケーション (Cadwin) を実行可能にします。\n\nAdminTask も同時に有効にする必要があります。"},
    {"Vesper", false,
     "アラーム管理アプリケーション (Vesper) を実行可能にします。\n\nAdminTask も同時に有効にする必要があります。"},
    {"Ortley", false,
     "XBee 802.15.4 (Series1) デバイス管理アプリケーション (Ortley) を実行可能にします。\n\nAdminTask "
     "も同時に有効にする必要があります。"},
    {"Pellam", false,
     "XBee-ZB (Series2) デバイス管理アプリケーション (Pellam) を実行可能にします。\n\nAdminTask "
     "も同時に有効にする必要があります。"},
    {"Mulgrave", true, "スクリプトテスト用アプリケーション (Mulgrave) を実行可能にします。"},
    {"WebLogin", false,
     "WebProxy 経由でログイン可能に設定します。\n\nWebAPI を使用してこのユーザーアカウントでログインする場合や、"
     "Flash アプリケーションを使用する場合に有効にしてください。"},
};

}  // namespace

const TBuiltInFlag& BuiltInFlag(int Position) { return kFlags[Position]; }

QString UserDefinedFlagText() { return QStringLiteral("ユーザー定義アプリケーション"); }

bool IsFlagName(const QString& Name) {
  if (Name.isEmpty()) return false;
  // "a-1" passes, but "1a" and "-a" fail because digits, marks and "-" need i > 0. A character
  // stored as a surrogate pair is refused, since neither half counts as a letter.
  for (int i = 0; i < Name.size(); ++i) {
    const QChar c = Name[i];
    const bool ok = c.isLetter() || c == '_' ||
                    (i > 0 && (c.isDigit() || c == '-' || c == '.' || c.category() == QChar::Mark_NonSpacing));
    if (!ok) return false;
  }
  return true;
}

QDate ReadRecordDate(const QString& Text) {
  static const QRegularExpression form(QStringLiteral(R"(^(\d{4})[/-](\d{1,2})[/-](\d{1,2})(?: .*)?$)"));
  const QRegularExpressionMatch m = form.match(Text.trimmed());
  if (m.hasMatch()) {
    QDate d(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern tests the shape alone: "2024/2/30" matches it but makes an invalid QDate, and so
    // falls through to the throw.
    if (d.isValid()) return d;
  }
  throw EUserRecordError("'" + Text.toStdString() + "' is not a valid date");
}

QString XmtDateToStr(const QDate& Date) { return Date.toString(QStringLiteral("yyyy/MM/dd")); }

int ReadRecordInteger(const QString& Text) {
  bool ok = false;
  const int v = Text.trimmed().toInt(&ok);
  // Empty text and numbers beyond the range of int also fail toInt and end here.
  if (!ok) throw EUserRecordError("'" + Text.toStdString() + "' is not a valid integer value");
  return v;
}

QString ChildText(pugi::xml_node Parent, const char* Name) {
  pugi::xml_node c = Parent.child(Name);
  if (!c) c = Parent.append_child(Name);
  return QString::fromUtf8(c.text().get());
}

void SetChildText(pugi::xml_node Parent, const char* Name, const QString& Text) {
  pugi::xml_node c = Parent.child(Name);
  if (!c) c = Parent.append_child(Name);
  c.text().set(castra::client::DocumentText(Text.toStdString()).c_str());
}

namespace {

// The element children of After whose text differs from (or is missing
// in) Before, in After's order.
TUserEdits::TTexts ChangedTexts(pugi::xml_node Before, pugi::xml_node After) {
  TUserEdits::TTexts out;
  for (pugi::xml_node c : After.children()) {
    if (c.type() != pugi::node_element) continue;
    // Without a Before section this lookup finds nothing, so each element of After counts as
    // changed.
    const pugi::xml_node old = Before.child(c.name());
    if (!old || std::string_view(old.text().get()) != c.text().get()) out.emplace_back(c.name(), c.text().get());
  }
  return out;
}

// Sets each text in Section, adding the elements it lacks.
void SetTexts(pugi::xml_node Section, const TUserEdits::TTexts& Texts) {
  for (const auto& [name, text] : Texts) {
    pugi::xml_node c = Section.child(name.c_str());
    if (!c) c = Section.append_child(name.c_str());
    c.text().set(text.c_str());
  }
}

QStringList Without(const QStringList& List, const QStringList& Other) {
  QStringList out;
  for (const QString& g : List) {
    if (!Other.contains(g, Qt::CaseInsensitive)) out << g;
  }
  return out;
}

}  // namespace

TUserEdits EditsOf(pugi::xml_node Shown, pugi::xml_node Edited, const QStringList& ShownGroups,
                   const QStringList& EditedGroups) {
  TUserEdits e;
  e.Account = ChangedTexts(Shown.child("Account"), Edited.child("Account"));
  e.Login = ChangedTexts(Shown.child("Login"), Edited.child("Login"));
  e.Flags = ChangedTexts(Shown.child("Permission"), Edited.child("Permission"));
  // ChangedTexts walks the edited side only, so flags that were dropped from it have to be
  // collected separately.
  for (pugi::xml_node f : Shown.child("Permission").children()) {
    if (f.type() == pugi::node_element && !Edited.child("Permission").child(f.name())) e.RemovedFlags.push_back(f.name());
  }
  e.AddedGroups = Without(EditedGroups, ShownGroups);
  e.RemovedGroups = Without(ShownGroups, EditedGroups);
  return e;
}

void ApplyEdits(const TUserEdits& Edits, pugi::xml_node User, QStringList& Groups) {
  // The sections must exist first: pugixml ignores an append to a null node, and the edits would
  // be lost silently.
  for (const char* part : {"Account", "Login", "Permission"}) {
    if (!User.child(part)) User.append_child(part);
  }
  SetTexts(User.child("Account"), Edits.Account);
  SetTexts(User.child("Login"), Edits.Login);
  SetTexts(User.child("Permission"), Edits.Flags);
  for (const std::string& f : Edits.RemovedFlags) User.child("Permission").remove_child(f.c_str());
  // Both operands use the old Groups. With {A, B}, B removed and a and C added, the result is {A,
  // C}: "a" is already there as "A".
  Groups = Without(Groups, Edits.RemovedGroups) + Without(Edits.AddedGroups, Groups);
}

}  // namespace cadwin
