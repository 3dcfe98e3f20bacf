/*
 * Translates between the server's configuration document and the texts the wizard works with, in
 * both directions. One table drives the single settings: ReadSettings and WriteSettings walk it in
 * the same order, so a row's index is also the index of its text. Defaults of number settings come
 * from the server modules' own section objects instead of being repeated in the table. The two
 * lists travel apart from the table through ReadList and WriteList, which identify columns by
 * position. The tables are function-local statics, built on first use and constant afterwards.
 */
#include "Clients/Setlow/ServerSettings.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "Castra/alarm/AlarmSettings.h"
#include "Castra/convert/ConvertSettings.h"
#include "Castra/core/PoolSettings.h"
#include "Castra/core/SettingsSection.h"
#include "Castra/counter/CounterSettings.h"
#include "Castra/csvif/CsvifSettings.h"
#include "Castra/devices/SerialSettings.h"
#include "Castra/mail/MailSettings.h"
#include "Castra/masters/MastersSettings.h"
#include "Castra/mqtt/MqttSettings.h"
#include "Castra/oracle/OracleSettings.h"
#include "Castra/radio/RadioSettings.h"
#include "Castra/script/ScriptSettings.h"
#include "Castra/session/SessionSettings.h"
#include "Castra/tavro/DiruvazaSettings.h"
#include "Castra/transfer/TransferSettings.h"
#include "Castra/user/UserSettings.h"
#include "Castra/webproxy/WebProxySettings.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"

namespace setlow {

namespace {

using K = TSettingKind;

// The server's modules' own sections under Class, in the file's order.
const std::vector<const castra::TSettingsSection*>& ServerSections() {
  // Only pointers are kept, so each Section() has to return an object that lives as long as the
  // program. The order here also sets the order of ServerNumbers.
  static const std::vector<const castra::TSettingsSection*> sections = {
      &castra::TCounterSettings::Section(),  &castra::TConvertSettings::Section(),
      &castra::TUserSettings::Section(),     &castra::TMastersSettings::Section(),
      &castra::TSessionSettings::Section(),  &castra::TOracleSettings::Section(),
      &castra::TAlarmSettings::Section(),    &castra::TCsvifSettings::Section(),
      &castra::TTransferSettings::Section(), &castra::TWebProxySettings::Section(),
      &castra::TDiruvazaSettings::Section(), &castra::TScriptSettings::Section(),
      &castra::TMailFileSettings::Section(), &castra::TXBeeSettings::Section(),
      &castra::TZBSettings::Section(),       &castra::TSerialSettings::Section(),
      &castra::TMqttSettings::Section()};
  return sections;
}

// The whole-number keys of the server's own section ServiceMain, which the
// server keeps with its core; the table of every number setting is tested
// against the file the server writes.
const std::vector<TServerNumber>& ServiceMainNumbers() {
  // ServerNumbers puts these in front of the module sections' keys. ServerDefault does not know
  // them, since it accepts only paths under Class.
  static const std::vector<TServerNumber> numbers = {
      {"ServiceMain/PortNumber", "27101"},           {"ServiceMain/RepeaterPortNumber", "27101"},
      {"ServiceMain/TimeStampMargin", "0"},          {"ServiceMain/MaxConnections", "256"},
      {"ServiceMain/MaxConnectionsPerPeer", "32"},   {"ServiceMain/ReservedLocalConnections", "16"},
      {"ServiceMain/ExchangeGraceTime", "60000"},    {"ServiceMain/MinTransferRate", "1024"},
      {"ServiceMain/PayloadBudget", "1024"}};
  return numbers;
}

}  // namespace

// Splits Path at the first slash after "Class/", so "Class/Mail/SMTPServerPort" gives the section
// Mail and the key SMTPServerPort, then looks both up in the server's tables. An unknown section
// or key throws std::logic_error: it is a mistake in the program's table, not in a user's file.
std::string ServerDefault(const std::string& Path) {
  const std::string prefix = "Class/";
  // The search starts behind the prefix, at position 6. For a shorter Path find returns npos, and
  // the test below throws before substr is reached.
  const std::size_t slash = Path.find('/', prefix.size());
  if (Path.compare(0, prefix.size(), prefix) != 0 || slash == std::string::npos)
    throw std::logic_error("no server section for " + Path);
  const std::string section = Path.substr(prefix.size(), slash - prefix.size());
  const std::string key = Path.substr(slash + 1);
  for (const castra::TSettingsSection* s : ServerSections()) {
    if (s->Name() != section) continue;
    // The keys are bound to the fields of a values object, so one is created just for the lookup
    // and kept alive through the loop. Only names and defaults are used.
    std::shared_ptr<void> values = s->NewValues();
    for (const castra::TBoundSettingKey& k : s->Keys(values.get()))
      if (key == k.Key) return k.Default;
  }
  throw std::logic_error("no server default for " + Path);
}

// The row order is a contract: the texts of ReadSettings and WriteSettings, the form's FControls
// and TNotANumber::Index all use the row number. A row may be inserted anywhere as long as none of
// these indices is kept outside the running program.
const std::vector<TSetting>& ServerSettings() {
  // A number setting without a value shows the server's own default.
  static const std::vector<TSetting> table = [] {
    // After the kind come Min, Max, Initial and Note. Initial is left out of number rows because
    // the loop below fills it in. The flags that have a note spell out three zeros just to reach
    // that field. The form looks up some controls by the names given here, so a renamed control
    // must be renamed there too.
    std::vector<TSetting> t = {
      {"ServiceMain/DefaultRemoteHost", 1, "DefaultRemoteHostEdit", "デフォルト・リモートホスト名", K::Text},
      {"Class/WebProxy/AutoOnline", 2, "WebProxyEnableChk", "WebProxy 機能を有効にする", K::Flag},
      {"Class/WebProxy/PubRoot", 2, "PubRootEdit", "Webページトップディレクトリ", K::Text},
      {"Class/WebProxy/DetailLog", 2, "DetailLogChk", "詳細ログを出力", K::Flag},
      {"Class/WebProxy/HTTPServerPort", 2, "HTTPServerPortSpn", "HTTPServerポート", K::Number, 0, 65535},
      {"Class/WebProxy/UseScriptWebAPI", 2, "WebAPIEnableChk", "WebAPI (/command/xxxx) を有効にする", K::Flag},
      {"Class/DIRUVAZA/AutoOnline", 3, "DIRUVAZAEnableChk", "DIRUVAZA 機能を有効にする", K::Flag},
      {"Class/DIRUVAZA/COMPort", 3, "DIRUVAZAComCbx", "COM Port", K::Port},
      {"Class/Session/ExpirationTime", 1, "SessionTimeOutSpn", "操作が無い場合の自動ログアウト待ち時間 (秒)", K::Number,
       60, 30000},
      {"Class/Mail/AutoOnline", 4, "MAILEnableChk", "メール機能を有効にする", K::Flag},
      {"Class/Mail/MyMailAddress", 4, "MyMailAddressEdit", "自分のメールアドレス（送信元デフォルト)", K::EscapedText},
      {"Class/Mail/UseMailCheck", 4, "UseMailCheckChk", "受信メールをチェックする", K::Flag},
      {"Class/Mail/UseNewMailEvent", 4, "UseNewMailEventChk", "新しいメール受信時にスクリプト実行 (MAIL_NEW_MAIL)", K::Flag},
      {"Class/Mail/JobExecTimerInterval", 4, "JobExecTimerIntervalSpn", "メール確認間隔(分)", K::Number, 1, 9999},
      {"Class/Mail/SMTPServerHost", 5, "SMTPServerHostEdit", "SMTPサーバー", K::Text},
      {"Class/Mail/SMTPUserName", 5, "SMTPUserNameEdit", "SMTPユーザー", K::Text},
      {"Class/Mail/SMTPServerPort", 5, "SMTPServerPortSpn", "SMTPポート", K::Number, 1, 65535},
      {"Class/Mail/POPServerHost", 5, "POPServerHostEdit", "POPサーバー", K::Text},
      {"Class/Mail/POPUserName", 5, "POPUserNameEdit", "POPユーザー", K::Text},
      {"Class/Mail/POPPassword", 5, "POPPasswordEdit", "POPﾊﾟｽﾜｰﾄﾞ", K::Password},
      {"Class/Mail/POPServerPort", 5, "POPServerPortSpn", "POPポート", K::Number, 1, 65535},
      {"Class/Alarm/UseErrorEventScript", 1, "UseErrorEventScriptChk",
       "アラームデバイスのネットワークエラー検出時にスクリプト実行", K::Flag, 0, 0, 0, "(ALARM_NETWORK_ERROR)"},
      {"Class/Counter/SessionPool", 11, "CounterSessionPoolSpn", "内部データベースセッション数", K::Number, 5, 100},
      {"Class/Script/UsePeriodicTimer", 1, "UsePeriodicTimerChk", "定期的にスクリプトを実行する（約１分間隔）", K::Flag, 0, 0,
       0, "(PERIODIC_TIMER)"},
      {"Class/Script/SessionPool", 11, "ScriptSessionPoolSpin", "同時実行可能な最大スクリプト数", K::Number, 5, 100},
      {"Class/Oracle/AutoOnline", 6, "EnableOraTestChk", "Oracle接続機能を有効にする", K::Flag},
      {"Class/Oracle/User", 6, "OraTestUserNameEdit", "Oracleユーザー名", K::Text},
      {"Class/Oracle/Password", 6, "OraTestPasswordEdit", "Oracleパスワード", K::Password},
      {"Class/Oracle/ServerName", 6, "OraTestHostNameEdit", "ホスト接続文字列", K::Text},
      // No more than a pool of the server holds: it would use no more.
      {"Class/Oracle/SessionPool", 6, "OraTestSessionPoolSpn", "同時接続数", K::Number, 1, castra::kMaxPoolSize},
      {"Class/XBEE/AutoOnline", 7, "EnableXBeeChk", "XBEE 機能を有効にする", K::Flag},
      {"Class/XBEE/COMPort", 7, "ComComboBox1", "COM Port", K::Port},
      {"Class/XBEE/UseEventFrame", 7, "UseXBeeEventPacketChk", "イベントパケット受信時にスクリプト実行", K::Flag},
      {"Class/XBEE/COMTimeOut", 7, "XBeeTimeoutSpn", "タイムアウト検出時間 (ミリ秒)", K::Number, 100, 60000},
      {"Class/XBEE/ATCommandMaxRetry", 7, "XBeeRetrySpn", "ATコマンドリトライ回数 ( 0 はリトライ無し）", K::Number, 0, 5},
      {"Class/ZB/AutoOnline", 8, "EnableZBChk", "ZB(XBee-ZB) 機能を有効にする", K::Flag},
      {"Class/ZB/COMPort", 8, "ZBComCbx", "COM Port", K::Port},
      {"Class/ZB/UseEventFrame", 8, "UseZBEventPacketChk", "イベントパケット受信時にスクリプト実行", K::Flag},
      {"Class/ZB/COMTimeOut", 8, "ZBTimeoutSpn", "タイムアウト検出時間 (ミリ秒)", K::Number, 100, 60000},
      {"Class/ZB/ATCommandMaxRetry", 8, "ZBRetrySpn", "ATコマンドリトライ回数 ( 0 はリトライ無し）", K::Number, 0, 5},
      {"Class/Serial/AutoOnline", 9, "SerialEnableChk", "SERIAL 機能を有効にする", K::Flag},
      {"Class/Serial/DeviceList", 9, "SerialDeviceListView", "シリアルデバイスリスト", K::List},
      {"Class/MQTT/AutoOnline", 10, "MQTTEnableChk", "MQTT 機能を有効にする", K::Flag},
      {"Class/MQTT/KeepAliveTimer", 10, "KeepAliveTimerSpn", "KeepAliveTimer (秒)", K::Number, 1, 65535},
      {"Class/MQTT/EndPointList", 10, "MQTTEndPointListView", "エンドポイントリスト (MQTT Client)", K::List},
    };
    // A default that is missing or is no whole number throws on the first use of the table, rather
    // than letting the page show 0 as if it were the server's default.
    for (TSetting& s : t) {
      if (s.Kind != K::Number) continue;
      const std::optional<int> v = castra::SettingNumber(ServerDefault(s.Path));
      if (!v) throw std::logic_error(std::string("the server's default of ") + s.Path + " is no whole number");
      s.Initial = *v;
    }
    return t;
  }();
  return table;
}

// ServiceMain's numbers come first, then the number keys of each module section. The type of the
// bound field decides: a key bound to an int32_t counts, so a new whole-number key in a listed
// section appears here without a change.
const std::vector<TServerNumber>& ServerNumbers() {
  static const std::vector<TServerNumber> numbers = [] {
    std::vector<TServerNumber> n = ServiceMainNumbers();
    for (const castra::TSettingsSection* s : ServerSections()) {
      std::shared_ptr<void> values = s->NewValues();
      for (const castra::TBoundSettingKey& k : s->Keys(values.get()))
        if (std::holds_alternative<int32_t*>(k.Field)) n.push_back({"Class/" + s->Name() + "/" + k.Key, k.Default});
    }
    return n;
  }();
  return numbers;
}

// Takes the entries of ServerNumbers whose path is in no table row. Index is 0 in these records
// and has no meaning; the reader must use Path and Default.
std::vector<TNotANumber> UnshownNotNumbers(const pugi::xml_document& Doc) {
  std::vector<TNotANumber> found;
  const auto& shown = ServerSettings();
  for (const TServerNumber& n : ServerNumbers()) {
    const bool onTab = std::any_of(shown.begin(), shown.end(), [&](const TSetting& s) { return n.Path == s.Path; });
    if (onTab) continue;
    const std::string text = kovel::GetPathText(Doc, n.Path);
    // An empty or missing element is not reported, because the server takes its default for it; a
    // text such as "abc" is.
    if (!text.empty() && !castra::SettingNumber(text)) found.push_back({0, text, n.Path, n.Default});
  }
  return found;
}

// A caption's position is the tab number less one: Tab 4 in the table is index 3, "メール(1/2)".
// Reordering captions means renumbering the Tab values as well.
const std::vector<const char*>& SettingTabs() {
  static const std::vector<const char*> tabs = {
      "ログイン・アラーム・スクリプト", "WEBPROXY", "DIRUVAZA", "メール(1/2)", "メール(2/2)", "Oracle接続",
      "XBEE", "XBee-ZB", "SERIAL", "MQTT", "パフォーマンス"};
  return tabs;
}

// Escapes the title and compares: one that comes out unchanged holds nothing to escape. "A&B"
// fails the test.
bool IsPlainDeviceTitle(const std::string& Title) { return kovel::XmtReplaceXMLText(Title, true) == Title; }

// With a range of 1 to 9999, "20000" gives 9999, "0" gives 1 and "abc" gives Fallback. The cast
// loses nothing, since v lies between two int bounds.
int ClampedNumber(const std::string& Text, int Min, int Max, int Fallback) {
  std::int64_t v = 0;
  if (kovel::ReadInt(Text, kovel::TIntGrammar::Dollar, Min, Max, v) == kovel::TIntRead::NotInteger) return Fallback;
  return static_cast<int>(v);
}

// Each branch adds exactly one text per row. A kind that added none would shift every later value
// onto the wrong control.
std::vector<std::string> ReadSettings(const pugi::xml_document& Doc, std::vector<TNotANumber>* NotNumbers) {
  const auto& table = ServerSettings();
  std::vector<std::string> values;
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TSetting& s = table[i];
    const std::string text = kovel::GetPathText(Doc, s.Path);
    switch (s.Kind) {
      case K::Flag: values.push_back(text == "True" ? "True" : "False"); break;
      case K::Number: {
        // Empty and unreadable texts both end in Initial, but only the unreadable one is reported.
        // The result is always the plain decimal text of an int, which the form's SetValue relies
        // on when it calls std::stoi.
        const std::optional<int> v = text.empty() ? std::nullopt : castra::SettingNumber(text);
        // No number to the server: it uses its default, which is shown.
        if (!v && !text.empty() && NotNumbers != nullptr) NotNumbers->push_back({i, text});
        values.push_back(std::to_string(v ? *v : s.Initial));
        break;
      }
      case K::EscapedText: values.push_back(kovel::XmtReplaceXMLText(text, false)); break;
      // The empty text only holds the place; the rows themselves come from ReadList.
      case K::List: values.emplace_back(); break;
      default: values.push_back(text); break;
    }
  }
  return values;
}

// Stops at the shorter of the table and Values, so with too few values the remaining settings keep
// their elements. The document is changed in memory only; saving it is up to the caller.
void WriteSettings(pugi::xml_document& Doc, const std::vector<std::string>& Values) {
  const auto& table = ServerSettings();
  for (std::size_t i = 0; i < table.size() && i < Values.size(); ++i) {
    const TSetting& s = table[i];
    switch (s.Kind) {
      case K::List: break;
      case K::Flag: kovel::SetPathText(Doc, s.Path, Values[i] == "True" ? "True" : "False"); break;
      case K::Number: {
        // Take a range of 60 to 30000 and a page value of 40. If the file holds 40 too, the
        // element is not touched. If the file holds 100 by now, the 40 did not come from it and is
        // written as 60.
        const std::optional<int> v = castra::SettingNumber(Values[i]);
        // A value outside the range is the file's own, kept as it stands.
        if (v && (*v < s.Min || *v > s.Max) && castra::SettingNumber(kovel::GetPathText(Doc, s.Path)) == v) break;
        kovel::SetPathText(Doc, s.Path, std::to_string(ClampedNumber(Values[i], s.Min, s.Max, s.Min)));
        break;
      }
      // Puts back the escaping that ReadSettings removed. The two must stay paired, or the text
      // would change with each load and save.
      case K::EscapedText: kovel::SetPathText(Doc, s.Path, kovel::XmtReplaceXMLText(Values[i], true)); break;
      default: kovel::SetPathText(Doc, s.Path, Values[i]); break;
    }
  }
}

// The names are the elements in the file and their order is the layout of a TRow: 9 serial
// columns, 14 for MQTT. TSerialDeviceForm addresses the serial columns by number, so moving one
// means changing SetRow and Row as well.
const std::vector<const char*>& ListColumns(TListKind Kind) {
  static const std::vector<const char*> serial = {"COMPort",  "Type",     "BufferedMode", "BaudRate", "DataBits",
                                                  "StopBits", "ParityBit", "FlowControl", "Title"};
  static const std::vector<const char*> mqtt = {
      "Title",    "ClientID",  "BrokerHostName", "PortNumber", "AutoSubscribeTopicList", "AutoSubscribeQoSList",
      "UserName", "Password",  "WillTopic",      "WillMessage", "WillQoS",               "WillRetain",
      "RecvBuffInit", "DetailLog"};
  return Kind == TListKind::Serial ? serial : mqtt;
}

// The same paths stand in the table's List rows. The form compares a row's path with this one to
// choose the kind of editor, so the spellings must agree.
const char* ListPath(TListKind Kind) {
  return Kind == TListKind::Serial ? "Class/Serial/DeviceList" : "Class/MQTT/EndPointList";
}

namespace {

// ReadList and WriteList both ask here, which keeps unescaping and escaping on the same column.
// The string_view makes the comparison one of characters; two plain pointers would be compared by
// address.
bool IsWillMessage(TListKind Kind, const char* Column) {
  return Kind == TListKind::MQTT && std::string_view(Column) == "WillMessage";
}

}  // namespace

std::vector<TRow> ReadList(const pugi::xml_document& Doc, TListKind Kind) {
  std::vector<TRow> rows;
  // When the list is not there this is a null node, which has no children, and the result is
  // empty.
  pugi::xml_node list = kovel::FindPath(Doc, ListPath(Kind));
  for (pugi::xml_node item : list.children()) {
    // A comment or stray text between the items can be a node of its own, so only elements become
    // rows. Their name is not checked.
    if (item.type() != pugi::node_element) continue;
    TRow row;
    for (const char* c : ListColumns(Kind)) {
      // pugixml returns an empty object for a missing child and "" as its text, so each row gets a
      // text for every column.
      std::string text = item.child(c).text().get();
      row.push_back(IsWillMessage(Kind, c) ? kovel::XmtReplaceXMLText(text, false) : text);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The old items are removed whole, so anything in them that no column names goes with them. With
// no Rows the list element remains, empty.
void WriteList(pugi::xml_document& Doc, TListKind Kind, const std::vector<TRow>& Rows) {
  pugi::xml_node list = kovel::EnsurePath(Doc, ListPath(Kind));
  while (pugi::xml_node c = list.first_child()) list.remove_child(c);
  const auto& columns = ListColumns(Kind);
  for (const TRow& row : Rows) {
    pugi::xml_node item = list.append_child("Item");
    for (std::size_t i = 0; i < columns.size(); ++i) {
      // A row shorter than the columns is filled up with empty texts, so each Item has the full
      // set of elements.
      const std::string text = i < row.size() ? row[i] : std::string();
      item.append_child(columns[i]).text().set(
          (IsWillMessage(Kind, columns[i]) ? kovel::XmtReplaceXMLText(text, true) : text).c_str());
    }
  }
}

}  // namespace setlow
