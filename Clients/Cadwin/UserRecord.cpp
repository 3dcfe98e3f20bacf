#include "Clients/Cadwin/UserRecord.h"

#include <QRegularExpression>


namespace cadwin {

namespace {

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
    if (d.isValid()) return d;
  }
  throw EUserRecordError("'" + Text.toStdString() + "' is not a valid date");
}

QString XmtDateToStr(const QDate& Date) { return Date.toString(QStringLiteral("yyyy/MM/dd")); }

int ReadRecordInteger(const QString& Text) {
  bool ok = false;
  const int v = Text.trimmed().toInt(&ok);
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
  c.text().set(Text.toUtf8().constData());
}

}  // namespace cadwin
