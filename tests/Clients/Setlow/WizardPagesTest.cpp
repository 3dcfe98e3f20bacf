// The wizard's pages offscreen against the real server: the settings page
// on the file the server wrote, the welcome and restart pages on a server
// run by the pid-file service layer.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <tuple>

#include <pugixml.hpp>

#include "Clients/Setlow/ServerSettingsForm.h"
#include "Clients/Setlow/ServiceRestartForm.h"
#include "Clients/Setlow/ServiceSteps.h"
#include "Clients/Setlow/WelcomeForm.h"
#include "Clients/Setlow/Wizard.h"
#include "Clients/common/ui/CancelNotice.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Setlow/PageTestSupport.h"
#include "kovel/Identifiers.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlLines.h"
#include "platform/net/TcpProbe.h"
#include "platform/service/PidFileService.h"
#include "support/CancelKeys.h"
#include "support/CastraServer.h"
#include "support/HostsEquiv.h"
#include "support/ProgramEvents.h"
#include "support/RefusedWorkers.h"
#include "support/ScriptedDialogs.h"
#include "support/StandInSystemctl.h"
#include "support/TcpRelay.h"
#include "support/TestSupport.h"
#include "support/TickWatch.h"

using castra::ui::TBoxKind;
using castra_test::CastraServer;
using setlow_test::Child;

namespace {

// Element-for-element equality: names, attributes and texts, in order.
void ExpectSameTree(pugi::xml_node A, pugi::xml_node B, const std::string& Where = "") {
  const std::string here = Where + "/" + A.name();
  ASSERT_STREQ(A.name(), B.name()) << Where;
  EXPECT_STREQ(A.text().get(), B.text().get()) << here;
  auto aa = A.attributes_begin(), ba = B.attributes_begin();
  for (; aa != A.attributes_end() && ba != B.attributes_end(); ++aa, ++ba) {
    EXPECT_STREQ(aa->name(), ba->name()) << here;
    EXPECT_STREQ(aa->value(), ba->value()) << here;
  }
  EXPECT_TRUE(aa == A.attributes_end() && ba == B.attributes_end()) << here << ": attributes differ";
  auto ac = A.children().begin(), bc = B.children().begin();
  for (; ac != A.children().end() && bc != B.children().end(); ++ac, ++bc) {
    if (ac->type() != pugi::node_element || bc->type() != pugi::node_element) continue;
    ExpectSameTree(*ac, *bc, here);
  }
  EXPECT_TRUE(ac == A.children().end() && bc == B.children().end()) << here << ": children differ";
}

pugi::xml_document LoadFile(const std::string& Path) {
  pugi::xml_document doc;
  kovel::LoadBytes(doc, castra_test::ReadFileBytes(Path));
  return doc;
}


}  // namespace

// One server for the settings page (BASIC only), on a port the page finds
// through CASTRA_PORT.
class SetlowSettingsPage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new CastraServer();
    server_->Start();
    ASSERT_TRUE(server_->WaitSettled()) << server_->StderrText();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ::setenv("CASTRA_PORT", std::to_string(server_->Port()).c_str(), 1);
    Path = server_->ConfigFolder() + "/NVAppService.xml";
    if (Saved.empty()) Saved = castra_test::ReadFileBytes(Path);
    castra_test::WriteFileBytes(Path, Saved);
    ::chmod(Path.c_str(), 0640);
  }
  void TearDown() override {
    castra_test::WriteFileBytes(Path, Saved);
    ::unsetenv("CASTRA_PORT");
  }

  static CastraServer* server_;
  static std::string Saved;  // the file as the server wrote it
  castra_test::ScriptedDialogs Dialogs;
  std::string Path;
};
CastraServer* SetlowSettingsPage::server_ = nullptr;
std::string SetlowSettingsPage::Saved;

TEST_F(SetlowSettingsPage, SavingWithoutChangesKeepsTheServersFile) {
  const auto before = LoadFile(Path);
  setlow::TServerSettingsForm page;
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(page.ConfigPath().toStdString(), Path);
  auto* go = Child<QPushButton>(&page, "GoButton");
  ASSERT_TRUE(go->isEnabled());
  EXPECT_EQ(Child<QLineEdit>(&page, "POPPasswordEdit")->echoMode(), QLineEdit::Password);
  EXPECT_EQ(Child<QLineEdit>(&page, "OraTestPasswordEdit")->echoMode(), QLineEdit::Password);
  // Enter goes on: the file is saved and the page closes with OK.
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QTest::keyClick(&page, Qt::Key_Return);
  EXPECT_EQ(page.result(), QDialog::Accepted);
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  ExpectSameTree(before.document_element(), LoadFile(Path).document_element());
  struct stat st {};
  ASSERT_EQ(::stat(Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(SetlowSettingsPage, LongSettingsLeftAloneAreSavedWhole) {
  // Every text and port of the file longer than a line edit holds by default.
  {
    auto doc = LoadFile(Path);
    int n = 0;
    for (const auto& s : setlow::ServerSettings()) {
      if (s.Kind != setlow::TSettingKind::Text && s.Kind != setlow::TSettingKind::EscapedText &&
          s.Kind != setlow::TSettingKind::Password && s.Kind != setlow::TSettingKind::Port) {
        continue;
      }
      kovel::SetPathText(doc, s.Path, std::to_string(++n) + std::string(40000, 'v'));
    }
    ASSERT_GT(n, 0);
    castra_test::WriteFileBytes(Path, kovel::SaveBytes(doc));
  }
  const auto before = LoadFile(Path);
  setlow::TServerSettingsForm page;
  ASSERT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QTest::keyClick(&page, Qt::Key_Return);
  EXPECT_EQ(page.result(), QDialog::Accepted);
  ExpectSameTree(before.document_element(), LoadFile(Path).document_element());
}

TEST_F(SetlowSettingsPage, ChangedSettingsReachTheFileAndComeBack) {
  {
    setlow::TServerSettingsForm page;
    Child<QSpinBox>(&page, "SessionTimeOutSpn")->setValue(1234);
    Child<QCheckBox>(&page, "MQTTEnableChk")->setChecked(true);
    Child<QLineEdit>(&page, "MyMailAddressEdit")->setText("<plant>@example.jp");
    Child<QLineEdit>(&page, "POPPasswordEdit")->setText("pop&pw");
    page.SetRows(setlow::TListKind::Serial, {{"COM3", "STRING", "True", "9600", "8", "1", "NONE", "NONE", "line 1"}});
    ASSERT_TRUE(page.SaveConfigFile());
  }
  const auto doc = LoadFile(Path);
  EXPECT_STREQ(doc.first_element_by_path("Document/Class/Session/ExpirationTime").text().get(), "1234");
  EXPECT_STREQ(doc.first_element_by_path("Document/Class/Mail/MyMailAddress").text().get(), "@#60;plant@#62;@example.jp");
  EXPECT_STREQ(doc.first_element_by_path("Document/Class/Serial/DeviceList/Item/Title").text().get(), "line 1");
  setlow::TServerSettingsForm again;
  EXPECT_EQ(Child<QSpinBox>(&again, "SessionTimeOutSpn")->value(), 1234);
  EXPECT_TRUE(Child<QCheckBox>(&again, "MQTTEnableChk")->isChecked());
  EXPECT_EQ(Child<QLineEdit>(&again, "MyMailAddressEdit")->text(), "<plant>@example.jp");
  EXPECT_EQ(Child<QLineEdit>(&again, "POPPasswordEdit")->text(), "pop&pw");
  auto* serial = again.ListView(setlow::TListKind::Serial);
  ASSERT_EQ(serial->topLevelItemCount(), 1);
  EXPECT_EQ(serial->topLevelItem(0)->text(0), "01");
  EXPECT_EQ(serial->topLevelItem(0)->text(1), "COM3");
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
}

TEST_F(SetlowSettingsPage, NumbersTheFileHoldsAreNeverChangedUntouched) {
  // Values the server works with, outside what the boxes let a user type.
  const std::pair<const char*, const char*> held[] = {
      {"Class/Mail/SMTPServerPort", "10025"},         {"Class/Mail/POPServerPort", "10995"},
      {"Class/Session/ExpirationTime", "10"},         {"Class/MQTT/KeepAliveTimer", "0"},
      {"Class/XBEE/ATCommandMaxRetry", "9"},          {"Class/Counter/SessionPool", "200"},
      {"Class/WebProxy/HTTPServerPort", "99999"},     {"Class/ZB/COMTimeOut", "50"},
  };
  {
    auto doc = LoadFile(Path);
    for (const auto& [path, text] : held) kovel::SetPathText(doc, path, text);
    castra_test::WriteFileBytes(Path, kovel::SaveBytes(doc));
  }
  const auto before = LoadFile(Path);
  setlow::TServerSettingsForm page;
  ASSERT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  for (const auto& s : setlow::ServerSettings()) {
    if (s.Kind != setlow::TSettingKind::Number) continue;
    EXPECT_EQ(std::to_string(Child<QSpinBox>(&page, s.Control)->value()), kovel::GetPathText(before, s.Path)) << s.Path;
  }
  // Just Next: the file keeps every value.
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QTest::keyClick(&page, Qt::Key_Return);
  EXPECT_EQ(page.result(), QDialog::Accepted);
  ExpectSameTree(before.document_element(), LoadFile(Path).document_element());

  // What the user types stays within the range: 20 is not taken, the
  // arrow brings the box into its range.
  setlow::TServerSettingsForm again;
  auto* timeout = Child<QSpinBox>(&again, "SessionTimeOutSpn");
  again.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
  timeout->setFocus();
  timeout->selectAll();
  QTest::keyClicks(timeout, "20");
  QTest::keyClick(timeout, Qt::Key_Tab);
  EXPECT_EQ(timeout->value(), 10);
  QTest::keyClick(timeout, Qt::Key_Up);
  EXPECT_EQ(timeout->value(), 60);
  ASSERT_TRUE(again.SaveConfigFile());
  const auto after = LoadFile(Path);
  EXPECT_EQ(kovel::GetPathText(after, "Class/Session/ExpirationTime"), "60");
  EXPECT_EQ(kovel::GetPathText(after, "Class/Mail/SMTPServerPort"), "10025");
}

TEST_F(SetlowSettingsPage, EmptyNumbersShowWhatTheServerWouldUse) {
  // The server wrote its own default into every key of its fresh file.
  const auto server = LoadFile(Path);
  auto doc = LoadFile(Path);
  for (const auto& s : setlow::ServerSettings())
    if (s.Kind == setlow::TSettingKind::Number) kovel::SetPathText(doc, s.Path, "");
  castra_test::WriteFileBytes(Path, kovel::SaveBytes(doc));
  setlow::TServerSettingsForm page;
  ASSERT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  for (const auto& s : setlow::ServerSettings()) {
    if (s.Kind != setlow::TSettingKind::Number) continue;
    EXPECT_EQ(std::to_string(Child<QSpinBox>(&page, s.Control)->value()), kovel::GetPathText(server, s.Path))
        << s.Path;
  }
  ASSERT_TRUE(page.SaveConfigFile());
  const auto saved = LoadFile(Path);
  for (const auto& s : setlow::ServerSettings())
    if (s.Kind == setlow::TSettingKind::Number)
      EXPECT_EQ(kovel::GetPathText(saved, s.Path), kovel::GetPathText(server, s.Path)) << s.Path;
}

TEST_F(SetlowSettingsPage, NumbersThatAreNoNumbersShowTheServersDefaultsInOneBox) {
  // Texts the server reads as no number, in table order, with its default;
  // and a number in its hexadecimal form, which it reads.
  const std::tuple<const char*, std::string, const char*> bad[] = {
      {"Class/Session/ExpirationTime", "99999999999", "600"},
      {"Class/Mail/SMTPServerPort", std::string(100, '9') + "x", "25"},
      {"Class/Counter/SessionPool", "abc", "10"},
      {"Class/XBEE/COMTimeOut", " 5 ", "10000"},
      {"Class/MQTT/KeepAliveTimer", "6\n0", "60"},
  };
  auto expected = LoadFile(Path);
  {
    auto doc = LoadFile(Path);
    for (const auto& [path, text, used] : bad) {
      kovel::SetPathText(doc, path, text);
      kovel::SetPathText(expected, path, used);
    }
    kovel::SetPathText(doc, "Class/Mail/JobExecTimerInterval", "$1F");
    kovel::SetPathText(expected, "Class/Mail/JobExecTimerInterval", "31");
    // The other settings as the file says, unlike their defaults.
    for (pugi::xml_document* d : {&doc, &expected}) {
      kovel::SetPathText(*d, "Class/MQTT/AutoOnline", "False");
      kovel::SetPathText(*d, "Class/Script/SessionPool", "7");
    }
    castra_test::WriteFileBytes(Path, kovel::SaveBytes(doc));
  }
  setlow::TServerSettingsForm page;
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Warning);
  EXPECT_EQ(Dialogs.Boxes[0].Text.toStdString(),
            "設定ファイルの次の設定は数値ではないため、サーバーは既定値を使用しています。\n"
            "表示している値はこの既定値です。[次へ] で保存すると、表示している値が設定ファイルに書き込まれます。\n"
            "\n・ログイン・アラーム・スクリプト / 操作が無い場合の自動ログアウト待ち時間 (秒): 「99999999999」 → 600"
            "\n・メール(2/2) / SMTPポート: 「" + std::string(40, '9') + "…」 → 25"
            "\n・パフォーマンス / 内部データベースセッション数: 「abc」 → 10"
            "\n・XBEE / タイムアウト検出時間 (ミリ秒): 「 5 」 → 10000"
            "\n・MQTT / KeepAliveTimer (秒): 「6U+000A0」 → 60");
  ASSERT_TRUE(Child<QPushButton>(&page, "GoButton")->isEnabled());
  for (const auto& s : setlow::ServerSettings()) {
    if (s.Kind != setlow::TSettingKind::Number) continue;
    EXPECT_EQ(std::to_string(Child<QSpinBox>(&page, s.Control)->value()), kovel::GetPathText(expected, s.Path))
        << s.Path;
  }
  EXPECT_FALSE(Child<QCheckBox>(&page, "MQTTEnableChk")->isChecked());
  // Just Next: the file holds the values shown, and nothing else changes.
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QTest::keyClick(&page, Qt::Key_Return);
  EXPECT_EQ(page.result(), QDialog::Accepted);
  EXPECT_EQ(Dialogs.Boxes.size(), 1u);
  ExpectSameTree(expected.document_element(), LoadFile(Path).document_element());
  // Read again: nothing left to say.
  Dialogs.Boxes.clear();
  setlow::TServerSettingsForm again;
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
}

TEST_F(SetlowSettingsPage, NumberSettingsNoTabShowsAreNamedAndLeftAsTheyAre) {
  // Settings the server reads as numbers that no tab shows: the box names
  // each by its place in the file with the default the server uses, says
  // that the page leaves them, and a save keeps their texts; those on a
  // tab are mended as before.
  const std::string intro =
      "次の設定も数値ではないため、サーバーは既定値を使用しています。"
      "これらはこのプログラムに表示されず、保存しても変わりません。\n"
      "設定ファイル " + Path + " で直接修正してください。\n";
  struct TCase {
    const char* Name;
    std::vector<std::pair<const char*, std::string>> Texts;
    std::string Box;
  } cases[] = {
      {"with one on a tab",
       {{"Class/Counter/SessionPool", "abc"}, {"Class/User/SessionPool", "abc"},
        {"ServiceMain/MaxConnections", "12abc"}, {"Class/Serial/FaxTimeout", "\t9"}},
       "設定ファイルの次の設定は数値ではないため、サーバーは既定値を使用しています。\n"
       "表示している値はこの既定値です。[次へ] で保存すると、表示している値が設定ファイルに書き込まれます。\n"
       "\n・パフォーマンス / 内部データベースセッション数: 「abc」 → 10\n\n" + intro +
       "\n・ServiceMain/MaxConnections: 「12abc」 → 256"
       "\n・Class/User/SessionPool: 「abc」 → 10"
       "\n・Class/Serial/FaxTimeout: 「U+00099」 → 120"},
      {"none on a tab", {{"Class/Convert/SessionPool", "$"}}, intro + "\n・Class/Convert/SessionPool: 「$」 → 3"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::WriteFileBytes(Path, Saved);
    Dialogs.Boxes.clear();
    {
      auto doc = LoadFile(Path);
      for (const auto& [path, text] : c.Texts) kovel::SetPathText(doc, path, text);
      castra_test::WriteFileBytes(Path, kovel::SaveBytes(doc));
    }
    setlow::TServerSettingsForm page;
    ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_EQ(Dialogs.Boxes[0].Text.toStdString(), c.Box);
    ASSERT_TRUE(page.SaveConfigFile());
    const auto saved = LoadFile(Path);
    for (const auto& [path, text] : c.Texts) {
      const bool onTab = std::string(path) == "Class/Counter/SessionPool";
      EXPECT_EQ(kovel::GetPathText(saved, path), onTab ? "10" : text) << path;
    }
  }
}

TEST_F(SetlowSettingsPage, TheWizardKnowsEveryNumberSettingTheServerReads) {
  // The server wrote each key it filled with its type and default: every
  // number among them is one the wizard knows, with the same default, and
  // every number the wizard knows is a key of the file, a number where
  // the server marked its type.
  const auto server = LoadFile(Path);
  std::map<std::string, std::string> known;
  for (const auto& n : setlow::ServerNumbers()) known[n.Path] = n.Default;
  int typed = 0;
  std::function<void(pugi::xml_node, const std::string&)> walk = [&](pugi::xml_node Node, const std::string& At) {
    for (pugi::xml_node c : Node.children()) {
      if (c.type() != pugi::node_element) continue;
      const std::string path = At.empty() ? c.name() : At + "/" + c.name();
      if (std::string(c.attribute("type").value()) == "integer") {
        ++typed;
        ASSERT_EQ(known.count(path), 1u) << path << " is a number the wizard does not know";
        EXPECT_EQ(known[path], c.text().get()) << path;
      }
      walk(c, path);
    }
  };
  walk(server.document_element(), "");
  EXPECT_GT(typed, 40);
  for (const auto& [path, value] : known) {
    pugi::xml_node n = kovel::FindPath(server, path);
    ASSERT_TRUE(n) << path << " is no key of the server's";
    const std::string type = n.attribute("type").value();
    EXPECT_TRUE(type.empty() || type == "integer") << path << " is " << type;
  }
}

TEST_F(SetlowSettingsPage, TextsTheFileCannotHoldAreRefusedBeforeSaving) {
  setlow::TServerSettingsForm page;
  auto* tabs = Child<QTabWidget>(&page, "PageControl1");
  for (const auto& s : setlow::ServerSettings()) {
    QLineEdit* edit = nullptr;
    if (s.Kind == setlow::TSettingKind::Port) {
      edit = Child<QComboBox>(&page, s.Control)->lineEdit();
    } else if (s.Kind == setlow::TSettingKind::Text || s.Kind == setlow::TSettingKind::EscapedText ||
               s.Kind == setlow::TSettingKind::Password) {
      edit = Child<QLineEdit>(&page, s.Control);
    } else {
      continue;
    }
    const QString kept = edit->text();
    edit->setText("plant-é-€-あ");
    tabs->setCurrentIndex(0);
    Dialogs.Boxes.clear();
    EXPECT_FALSE(page.SaveConfigFile()) << s.Path;
    ASSERT_EQ(Dialogs.Boxes.size(), 1u) << s.Path;
    EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith("「" + QString::fromUtf8(s.Label))) << Dialogs.Boxes[0].Text.toStdString();
    EXPECT_TRUE(Dialogs.Boxes[0].Text.contains("é €")) << Dialogs.Boxes[0].Text.toStdString();
    EXPECT_EQ(tabs->currentIndex(), s.Tab - 1) << s.Path << ": the field is shown";
    EXPECT_EQ(castra_test::ReadFileBytes(Path), Saved) << s.Path;
    edit->setText(kept);
  }
  // The passwords show "*" for each character.
  for (const char* name : {"POPPasswordEdit", "OraTestPasswordEdit"}) {
    auto* edit = Child<QLineEdit>(&page, name);
    edit->setText("abc");
    EXPECT_EQ(edit->displayText(), "***") << name;
  }
}

TEST_F(SetlowSettingsPage, EnterKeepsThePortThatIsShown) {
  // This machine's ports are COM1 to COM3; the file names one of them that
  // is not the first, and one this machine does not have.
  QTemporaryDir ports;
  for (const char* name : {"COM1", "COM2", "COM3"}) castra_test::WriteFileBytes(ports.path().toStdString() + "/" + name, "");
  const std::pair<const char*, const char*> held[] = {
      {"Class/DIRUVAZA/COMPort", "COM2"}, {"Class/XBEE/COMPort", "COM3"}, {"Class/ZB/COMPort", "COM9"}};
  {
    auto doc = LoadFile(Path);
    kovel::SetPathText(doc, "ServiceMain/SerialPortFolder", ports.path().toStdString());
    for (const auto& [path, text] : held) kovel::SetPathText(doc, path, text);
    castra_test::WriteFileBytes(Path, kovel::SaveBytes(doc));
  }
  const char* combos[] = {"DIRUVAZAComCbx", "ComComboBox1", "ZBComCbx"};
  for (const char* name : combos) {
    SCOPED_TRACE(name);
    setlow::TServerSettingsForm page;
    ASSERT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
    // The current item is the one shown, where the list has it.
    for (std::size_t i = 0; i < std::size(combos); ++i) {
      auto* combo = Child<QComboBox>(&page, combos[i]);
      EXPECT_EQ(combo->currentText(), held[i].second);
      if (combo->findText(held[i].second) >= 0) EXPECT_EQ(combo->itemText(combo->currentIndex()), held[i].second);
    }
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* combo = Child<QComboBox>(&page, name);
    Child<QTabWidget>(&page, "PageControl1")->setCurrentWidget(combo->parentWidget());
    // Reached with Tab, its whole text selected: Enter goes on with it.
    combo->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(combo->lineEdit()->selectedText(), combo->currentText());
    QTest::keyClick(combo, Qt::Key_Return);
    EXPECT_EQ(page.result(), QDialog::Accepted);
    const auto saved = LoadFile(Path);
    for (const auto& [path, text] : held) EXPECT_EQ(kovel::GetPathText(saved, path), text) << path;
  }
}

TEST_F(SetlowSettingsPage, BadFilesAreReportedWithTheirReasonAndNothingIsWritten) {
  const std::string tooLarge = "<?xml version=\"1.0\"?><Document>" + std::string(16u << 20, ' ') + "</Document>";
  struct TCase {
    const char* Name;
    std::string Bytes;
    QString Reason;  // in the box, below its first line
  } cases[] = {
      {"empty", "", "XML document has no root element"},
      {"no XML", "not xml at all", "XML document has text outside its root element"},
      {"larger than 16 MiB", tooLarge, "is larger than 16 MiB"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    castra_test::WriteFileBytes(Path, c.Bytes);
    Dialogs.Boxes.clear();
    setlow::TServerSettingsForm page;
    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Error);
    EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith("Tarnwell Hexley 設定ファイル読み込み中にエラーが発生しました\n"))
        << Dialogs.Boxes[0].Text.toStdString();
    EXPECT_TRUE(Dialogs.Boxes[0].Text.contains(c.Reason)) << Dialogs.Boxes[0].Text.toStdString();
    EXPECT_FALSE(Child<QPushButton>(&page, "GoButton")->isEnabled());
    EXPECT_TRUE(castra_test::ReadFileBytes(Path) == c.Bytes);
  }
  // Missing when the page opens; and gone before it saves.
  std::filesystem::remove(Path);
  Dialogs.Boxes.clear();
  {
    setlow::TServerSettingsForm page;
    ASSERT_EQ(Dialogs.Boxes.size(), 1u);
    EXPECT_EQ(Dialogs.Boxes[0].Text, "Tarnwell Hexley 設定ファイルが見つかりません");
  }
  castra_test::WriteFileBytes(Path, Saved);
  Dialogs.Boxes.clear();
  setlow::TServerSettingsForm page;
  std::filesystem::remove(Path);
  EXPECT_FALSE(page.SaveConfigFile());
  ASSERT_EQ(Dialogs.Boxes.size(), 1u);
  EXPECT_EQ(Dialogs.Boxes[0].Text, "Tarnwell Hexley 設定ファイルが見つかりません");
  EXPECT_FALSE(std::filesystem::exists(Path));
}

TEST_F(SetlowSettingsPage, RemoteHostTestAsksForPermissionOnly) {
  setlow::TServerSettingsForm page;
  auto* host = Child<QLineEdit>(&page, "DefaultRemoteHostEdit");
  // This server lets in nobody but the hosts of its HostsEquiv; none here.
  host->setText("127.0.0.1");
  page.RemoteHostTestClick();
  ASSERT_EQ(Dialogs.Boxes.size(), 1u);
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Error);
  EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith("リモート側との通信に失敗しました。"));
  // Let in, the same question succeeds.
  ASSERT_TRUE(server_->WaitModule("MASTERS", "ONLINE"));
  ASSERT_TRUE(castra_test::AddToHostsEquiv(*server_, kovel::XmtGetHostName()));
  Dialogs.Boxes.clear();
  page.RemoteHostTestClick();
  ASSERT_EQ(Dialogs.Boxes.size(), 1u);
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Info);
  EXPECT_EQ(Dialogs.Boxes[0].Text, "リモート側との通信に成功しました");
  // Nobody listening.
  Dialogs.Boxes.clear();
  host->setText("127.0.0.1");
  castra_test::ClosedTcpPort nobody;
  ::setenv("CASTRA_PORT", std::to_string(nobody.Port()).c_str(), 1);
  page.RemoteHostTestClick();
  ASSERT_EQ(Dialogs.Boxes.size(), 1u);
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Error);
}

// The web root's "..." opens the folder chooser on the field's folder; a
// folder that is not there yet is made only when the user agrees.
TEST_F(SetlowSettingsPage, TheWebRootIsChosenAndANewOneMadeWhenAgreed) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("there"));
  castra_test::WriteFileBytes(dir.filePath("file").toStdString(), "x");
  const QString asking = QStringLiteral(" を作成します。続けますか?");
  struct Case {
    const char* Name;
    QString Chosen;                    // what the chooser gives back ("" = cancelled)
    std::vector<castra::ui::TAnswer> Answers;
    QStringList Boxes;                 // the boxes shown
    bool Taken;                        // the field shows Chosen, which exists
  } cases[] = {
      {"cancelled", "", {}, {}, false},
      {"a folder that is there", dir.filePath("there"), {}, {}, true},
      {"a new folder, agreed", dir.filePath("new/root"), {castra::ui::TAnswer::Ok},
       {dir.filePath("new/root") + asking}, true},
      {"a new folder, declined", dir.filePath("kept/out"), {castra::ui::TAnswer::Cancel},
       {dir.filePath("kept/out") + asking}, false},
      {"a folder that cannot be made", dir.filePath("file/root"), {castra::ui::TAnswer::Ok},
       {dir.filePath("file/root") + asking, dir.filePath("file/root") + QStringLiteral(" を作成できませんでした。")},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    setlow::TServerSettingsForm page;
    auto* root = Child<QLineEdit>(&page, "PubRootEdit");
    const QString before = root->text();
    ASSERT_FALSE(before.isEmpty());
    Dialogs.Boxes.clear();
    Dialogs.FileDialogs.clear();
    Dialogs.Files = {c.Chosen};
    Dialogs.Answers.assign(c.Answers.begin(), c.Answers.end());
    Child<QPushButton>(&page, "Button1")->click();
    ASSERT_EQ(Dialogs.FileDialogs.size(), 1u);
    EXPECT_EQ(Dialogs.FileDialogs[0].Title, "Webページトップディレクトリ");
    EXPECT_EQ(Dialogs.FileDialogs[0].Folder, before);
    EXPECT_EQ(Dialogs.Texts(), c.Boxes);
    EXPECT_EQ(root->text(), c.Taken ? c.Chosen : before);
    if (!c.Chosen.isEmpty()) EXPECT_EQ(QFileInfo(c.Chosen).isDir(), c.Taken);
  }
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("kept"))) << "nothing made when declined";
}

TEST_F(SetlowSettingsPage, AQuestionWithoutAThreadSaysTheFileWasNotReadNeverThatItWasCancelled) {
  std::optional<castra_test::RefusedWorkers> refused(std::in_place);
  setlow::TServerSettingsForm page;
  refused.reset();
  // The runner's box said why, below the page's sentence; the page says
  // what it left, as after any read that failed: no Cancel was pressed.
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith(QStringLiteral("サーバーの情報を取得できませんでした。\n") +
                                               QString::fromUtf8(castra::ui::NotStartedText)))
      << Dialogs.Boxes[0].Text.toStdString();
  EXPECT_FALSE(Child<QPushButton>(&page, "GoButton")->isEnabled());
  EXPECT_EQ(Child<QLabel>(&page, "ReadStateLabel")->text(),
            "設定ファイルを読み込めませんでした。表示している値は既定値で、保存できません。\n"
            "[再読み込み] で読み込みなおすか、[中止] で終了してください。");
}

TEST_F(SetlowSettingsPage, AStoppedQuestionShowsNoFailure) {
  castra_test::TcpRelay relay("127.0.0.1", server_->Port());
  ::setenv("CASTRA_PORT", std::to_string(relay.Port()).c_str(), 1);
  relay.HoldReplies(true);
  {
    // The program folder's question stopped: no box, and Next, which would
    // write the defaults shown, stays off; the page says so and offers to
    // read again, which works once the server answers.
    castra_test::CancelKeys stop([&] { return relay.WaitHeld(0); });
    setlow::TServerSettingsForm page;
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(stop.Pressed(), 1);
    EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
    EXPECT_FALSE(Child<QPushButton>(&page, "GoButton")->isEnabled());
    EXPECT_TRUE(page.ProgramFolder().isEmpty());
    auto* state = Child<QLabel>(&page, "ReadStateLabel");
    auto* reload = Child<QPushButton>(&page, "ReloadButton");
    EXPECT_TRUE(state->isVisible());
    EXPECT_EQ(state->text(), "キャンセルしました。設定ファイルは読み込んでいません。表示している値は既定値で、保存できません。\n"
                             "[再読み込み] で読み込みなおすか、[中止] で終了してください。");
    ASSERT_TRUE(reload->isVisible());
    relay.HoldReplies(false);
    QTest::mouseClick(reload, Qt::LeftButton);
    EXPECT_TRUE(Child<QPushButton>(&page, "GoButton")->isEnabled());
    EXPECT_FALSE(state->isVisible());
    EXPECT_FALSE(reload->isVisible());
    EXPECT_EQ(page.ConfigPath().toStdString(), Path);
    EXPECT_EQ(std::to_string(Child<QSpinBox>(&page, "SessionTimeOutSpn")->value()),
              kovel::GetPathText(LoadFile(Path), "Class/Session/ExpirationTime"));
    EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  }
  setlow::TServerSettingsForm page;
  ASSERT_TRUE(Child<QPushButton>(&page, "GoButton")->isEnabled());
  EXPECT_FALSE(Child<QLabel>(&page, "ReadStateLabel")->isVisibleTo(&page));
  // The remote host test stopped: nothing is said either.
  Child<QLineEdit>(&page, "DefaultRemoteHostEdit")->setText("127.0.0.1");
  relay.HoldReplies(true);
  castra_test::CancelKeys stop([&] { return relay.WaitHeld(0); });
  page.RemoteHostTestClick();
  EXPECT_EQ(stop.Pressed(), 1);
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
}

TEST(SetlowSettingsPageAlone, NoServerMeansNoFileAndNoNext) {
  castra_test::ScriptedDialogs dialogs;
  castra_test::ClosedTcpPort nobody;
  ::setenv("CASTRA_PORT", std::to_string(nobody.Port()).c_str(), 1);
  setlow::TServerSettingsForm page;
  ::unsetenv("CASTRA_PORT");
  ASSERT_EQ(dialogs.Boxes.size(), 1u);
  EXPECT_EQ(dialogs.Boxes[0].Text, "Tarnwell Hexley が動作していません");
  EXPECT_FALSE(page.findChild<QPushButton*>("GoButton")->isEnabled());
  EXPECT_TRUE(page.ProgramFolder().isEmpty());
}

// The server as a service of the pid-file layer: its unit runs Castra on a
// home the harness prepared.
class SetlowService : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceDir = Dir.path().toStdString() + "/services";
    std::filesystem::create_directories(ServiceDir);
    CastraServer::Options o;
    o.Home = Dir.path().toStdString() + "/home";
    CastraServer prepare(o);
    prepare.Start();
    Port = prepare.Port();
    prepare.Stop();
    Unit = ServiceDir + "/NVAppService.service";
    Services = std::make_unique<platform::service::TPidFileService>(ServiceDir);
    UnitText = "[Service]\nExecStart=" + CastraServer::BinaryPath() + " --home " + o.Home +
               " --firebird none --quiet --log-port " + std::to_string(Log.Port()) + "\n";
    // The pages find the server's port here.
    ::setenv("CASTRA_PORT", std::to_string(Port).c_str(), 1);
  }
  void TearDown() override {
    if (int pid = Services->RunningPid("NVAppService")) ::kill(-pid, SIGKILL);
    ::unsetenv("CASTRA_PORT");
  }
  void Install() { castra_test::WriteFileBytes(Unit, UnitText); }
  bool WaitState(int State, int Ms = 15000) {
    return QTest::qWaitFor([&] { return Services->Query("NVAppService") == State; }, Ms);
  }

  QTemporaryDir Dir;
  castra_test::EventLogCatcher Log;
  castra_test::ScriptedDialogs Dialogs;
  std::string ServiceDir, Unit, UnitText;
  int Port = 0;
  std::unique_ptr<platform::service::TPidFileService> Services;
};

TEST_F(SetlowService, WelcomePageFollowsTheServiceState) {
  {
    // Not installed: the box, which opens after the poll's tick (a tick
    // while it shows opens no other), and the program ends after it.
    setlow::TWelcomeForm page(*Services);
    page.show();
    page.RefreshServiceState();
    EXPECT_TRUE(Dialogs.Boxes.empty()) << "a box inside the tick";
    Dialogs.WhileShown = [&](const auto&) {
      EXPECT_TRUE(page.isVisible());
      EXPECT_FALSE(Child<QTimer>(&page, "Timer1")->isActive());
      page.RefreshServiceState();
      QTest::keyClick(&page, Qt::Key_Escape);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isVisible(); }, 30000));
    Dialogs.WhileShown = nullptr;
    EXPECT_EQ(page.result(), setlow::EndProgram);
    ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
    EXPECT_TRUE(Dialogs.Boxes[0].Text.startsWith("Tarnwell Hexley がインストールされていません。\n"));
    EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Warning);
  }
  Install();
  Dialogs.Boxes.clear();
  setlow::TWelcomeForm page(*Services);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  page.RefreshServiceState();
  auto* go = Child<QPushButton>(&page, "GoButton");
  auto* start = Child<QPushButton>(&page, "ServerStartBtn");
  auto* stop = Child<QPushButton>(&page, "ServerStopBtn");
  EXPECT_FALSE(go->isEnabled());
  EXPECT_TRUE(start->isEnabled());
  EXPECT_FALSE(stop->isEnabled());
  // Enter does nothing while Next is disabled.
  QTest::keyClick(&page, Qt::Key_Return);
  EXPECT_TRUE(page.isVisible());

  QTest::mouseClick(start, Qt::LeftButton);
  ASSERT_TRUE(WaitState(platform::service::ServiceRunning));
  page.RefreshServiceState();
  EXPECT_TRUE(go->isEnabled());
  EXPECT_FALSE(start->isEnabled());
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  QTest::keyClick(&page, Qt::Key_Return);
  EXPECT_EQ(page.result(), QDialog::Accepted);
}

TEST_F(SetlowService, RestartPageStopsStartsAndWaitsForTheModules) {
  Install();
  Services->Start("NVAppService");
  ASSERT_TRUE(WaitState(platform::service::ServiceRunning));
  const int firstPid = Services->RunningPid("NVAppService");
  setlow::TServiceRestartForm page(*Services, {200, 300, 1500});
  page.show();
  auto* go = Child<QPushButton>(&page, "GoButton");
  auto* status = Child<QLabel>(&page, "ServiceStatusLabel");
  EXPECT_FALSE(go->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.StoppedSeen(); }, 15000)) << status->text().toStdString();
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.RunningAgain(); }, 20000)) << status->text().toStdString();
  EXPECT_EQ(status->text(), "Tarnwell Hexley 実行中");
  EXPECT_TRUE(Child<QLabel>(&page, "ModuleStartLabel")->isVisible());
  EXPECT_FALSE(go->isEnabled());
  EXPECT_TRUE(QTest::qWaitFor([&] { return go->isEnabled(); }, 5000));
  EXPECT_EQ(Child<QProgressBar>(&page, "Progress")->value(), 1500);
  EXPECT_FALSE(Child<QLabel>(&page, "ModuleStartLabel")->isVisible());
  EXPECT_NE(Services->RunningPid("NVAppService"), firstPid) << "a new server process";
  EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  // The restarted server answers.
  EXPECT_TRUE(Log.WaitFor("NVAppService"));
  QTest::keyClick(&page, Qt::Key_Return);
  EXPECT_EQ(page.result(), QDialog::Accepted);
}

TEST_F(SetlowService, EndingTheRestartPageEarlyStartsTheServerAgain) {
  Install();
  Services->Start("NVAppService");
  ASSERT_TRUE(WaitState(platform::service::ServiceRunning));
  const int firstPid = Services->RunningPid("NVAppService");
  struct TCase {
    const char* Name;
    std::function<void(setlow::TServiceRestartForm&)> End;
  } cases[] = {
      {"Esc", [](auto& Page) { QTest::keyClick(&Page, Qt::Key_Escape); }},
      {"中止", [](auto& Page) { QTest::mouseClick(Child<QPushButton>(&Page, "AbortButton"), Qt::LeftButton); }},
  };
  int pid = firstPid;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The page has asked the stop and seen nothing yet: its first seconds.
    setlow::TServiceRestartForm page(*Services, {600000, 600000, 600000});
    ASSERT_TRUE(page.StopAsked());
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    c.End(page);
    EXPECT_EQ(page.result(), QDialog::Rejected);
    // The server runs again, a new process, and nothing was said.
    EXPECT_EQ(Services->Query("NVAppService"), platform::service::ServiceRunning);
    EXPECT_NE(Services->RunningPid("NVAppService"), pid);
    pid = Services->RunningPid("NVAppService");
    EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  }

  // Once it runs again the page leaves it alone.
  {
    setlow::TServiceRestartForm page(*Services, {200, 300, 600000});
    page.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.RunningAgain(); }, 60000));
    const int again = Services->RunningPid("NVAppService");
    QTest::keyClick(&page, Qt::Key_Escape);
    EXPECT_EQ(page.result(), QDialog::Rejected);
    EXPECT_EQ(Services->RunningPid("NVAppService"), again);
    EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
  }
}

TEST_F(SetlowService, AServerThatDoesNotRunAfterItsStartAgainIsSaidToBeLeftStopped) {
  int taken = -1;
  struct TCase {
    const char* Name;
    std::function<void()> Arrange;  // once the page has asked the stop
    QString Says;                   // the box's line after its first
    const char* Reason;             // the service layer's, on the next
  } cases[] = {
      {"its program gone",
       [&] { castra_test::WriteFileBytes(Unit, "[Service]\nExecStart=" + Dir.path().toStdString() + "/no-such-program\n"); },
       "サーバーは停止したままです。", "no-such-program"},
      // Once the server has let go of its port, another program takes it:
      // the server started again cannot listen and ends at once.
      {"its port taken",
       [&] {
         ASSERT_TRUE(WaitState(platform::service::ServiceStopped));
         int port = Port;
         taken = castra_test::ListenTcp("127.0.0.1", port);
         ASSERT_GE(taken, 0);
       },
       "サーバーを起動しましたが、すぐに停止しました。ポートがほかのプログラムに使われていないか、設定に誤りがないか、"
       "サーバーのログで確かめてください。", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Install();
    Dialogs.Boxes.clear();
    Services->Start("NVAppService");
    ASSERT_TRUE(WaitState(platform::service::ServiceRunning));
    setlow::TServiceRestartForm page(*Services, {600000, 600000, 600000});
    ASSERT_TRUE(page.StopAsked());
    c.Arrange();
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    QTest::mouseClick(Child<QPushButton>(&page, "AbortButton"), Qt::LeftButton);
    EXPECT_EQ(page.result(), QDialog::Rejected);
    EXPECT_EQ(Services->Query("NVAppService"), platform::service::ServiceStopped);
    ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Warning);
    const QString text = Dialogs.Boxes[0].Text;
    EXPECT_TRUE(text.startsWith(QString::fromUtf8(castra::ui::CancelledNoticeText) + "\n" + c.Says + "\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains(c.Reason)) << text.toStdString();
    // A server that ended at once: where its log is.
    EXPECT_EQ(text.contains(QString::fromStdString("\nサーバーのログ: " + ServiceDir + "/NVAppService.log\n")),
              taken >= 0)
        << text.toStdString();
    EXPECT_TRUE(text.endsWith("\nサーバー設定プログラムをもう一度起動し、[サーバー起動] ボタンでサーバーを起動してください。"))
        << text.toStdString();
    if (taken >= 0) ::close(taken);
  }
}

TEST_F(SetlowService, AServerThatDoesNotStayUpIsStartedABoundedNumberOfTimesAndSaidSo) {
  // The unit runs the server through a script that notes each start. Once
  // the page has stopped it, another program takes its port: each server
  // started again cannot listen and ends, at once or (after a second's
  // wait in the script) once the page has seen it running and begun the
  // modules' wait. The page starts it three times in all, then stops its
  // bar and says that the server did not stay up and where its log is (no
  // "please wait" while it waits for the user; its log line counts the
  // starts it asked for); each press of "サーバー起動" starts it once
  // more, and once the port is free again a press brings it up and the
  // page goes on.
  const std::string starts = Dir.path().toStdString() + "/starts";
  const auto started = [&] {
    const std::string text = castra_test::ReadFileBytes(starts);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
  };
  const QString said =
      QString::fromStdString("サーバーを起動しましたが、すぐに停止しました。ポートがほかのプログラムに使われていないか、"
                             "設定に誤りがないか、サーバーのログで確かめてください。\nサーバーのログ: " +
                             ServiceDir + "/NVAppService.log\n"
                             "[サーバー起動] でもう一度起動するか、[中止] で終了してください。");
  const QString restarting = QStringLiteral("Tarnwell Hexleyを再起動中です。    しばらくお待ちください");
  const QString gaveUp = QStringLiteral("Tarnwell Hexleyを再起動できませんでした。");
  // The caption says no more that the page restarts the server once its
  // heading says that it could not.
  const QString restartingCaption = QStringLiteral("再起動中");
  const QString gaveUpCaption = QStringLiteral("再起動できませんでした");
  castra_test::ProgramEvents events(Log, "Setlow", "Setlow");
  ASSERT_TRUE(events.Ok());
  // The page's lines that say it stopped starting the server, up to "; no more".
  const auto gaveUpLines = [&] {
    std::vector<std::string> out;
    for (const std::string& t : events.Texts()) {
      if (t.rfind("RestartPage:*ERROR* the server stopped", 0) == 0) out.push_back(t.substr(0, t.find(';')));
    }
    return out;
  };
  struct TCase {
    const char* Name;
    const char* Before;  // the script's lines before the server
    bool SeenRunning;
  } cases[] = {
      {"ends at once", "", false},
      {"ends after a moment", "sleep 1\n", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.Boxes.clear();
    events.Forget();
    const std::string script = Dir.path().toStdString() + "/run-server";
    castra_test::WriteFileBytes(script, "#!/bin/sh\necho start >> " + starts + "\n" + c.Before + "exec " +
                                            CastraServer::BinaryPath() + " --home " + Dir.path().toStdString() +
                                            "/home --firebird none --quiet --log-port " + std::to_string(Log.Port()) + "\n");
    ::chmod(script.c_str(), 0755);
    castra_test::WriteFileBytes(Unit, "[Service]\nExecStart=" + script + "\n");
    Services->Start("NVAppService");
    ASSERT_TRUE(WaitState(platform::service::ServiceRunning));
    ASSERT_TRUE(QTest::qWaitFor([&] { return platform::net::AcceptsConnection("127.0.0.1", Port, 500); }, 30000));
    castra_test::WriteFileBytes(starts, "");

    setlow::TServiceRestartForm page(*Services, {100, 100, 3000});
    ASSERT_TRUE(page.StopAsked());
    // Stopped, before the page's first tick: its port is taken.
    for (int i = 0; i < 300 && Services->Query("NVAppService") != platform::service::ServiceStopped; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(Services->Query("NVAppService"), platform::service::ServiceStopped);
    int port = Port;
    const int taken = castra_test::ListenTcp("127.0.0.1", port);
    ASSERT_GE(taken, 0);
    bool sawModuleWait = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
      sawModuleWait = sawModuleWait || Child<QLabel>(&page, "ModuleStartLabel")->isVisible();
    });
    watch.start(20);
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    auto* status = Child<QLabel>(&page, "ServiceStatusLabel");
    auto* note = Child<QLabel>(&page, "StartFailedLabel");
    auto* start = Child<QPushButton>(&page, "ServerStartBtn");
    auto* bar = Child<QProgressBar>(&page, "Progress");
    auto* heading = Child<QLabel>(&page, "HeadingLabel");
    EXPECT_FALSE(note->isVisible());
    EXPECT_FALSE(start->isVisible());
    EXPECT_EQ(heading->text(), restarting);
    EXPECT_EQ(page.windowTitle(), restartingCaption);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.GaveUp(); }, 60000)) << started();
    EXPECT_EQ(page.StartsAsked(), 3);
    // Seen running, the server began the modules' wait, which it left.
    if (c.SeenRunning) {
      EXPECT_TRUE(sawModuleWait);
    }
    // It stays so: no more starts, a bar that stands, and the note.
    QTest::qWait(1500);
    EXPECT_EQ(started(), 3);
    EXPECT_EQ(status->text(), "Tarnwell Hexley 停止中");
    EXPECT_EQ(bar->maximum(), 1);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), said);
    EXPECT_FALSE(Child<QLabel>(&page, "ModuleStartLabel")->isVisible());
    EXPECT_TRUE(start->isVisible());
    EXPECT_TRUE(start->hasFocus());
    EXPECT_FALSE(Child<QPushButton>(&page, "GoButton")->isEnabled());
    EXPECT_EQ(heading->text(), gaveUp);
    EXPECT_EQ(page.windowTitle(), gaveUpCaption);
    EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(gaveUpLines(),
              std::vector<std::string>{"RestartPage:*ERROR* the server stopped right after each of the 3 starts asked"});

    // One press, one start, and the page says so again, of that one start.
    events.Forget();
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(page.GaveUp());
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(heading->text(), restarting);
    EXPECT_EQ(page.windowTitle(), restartingCaption);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.GaveUp(); }, 30000)) << started();
    QTest::qWait(1000);
    EXPECT_EQ(started(), 4);
    EXPECT_EQ(page.StartsAsked(), 4);
    EXPECT_EQ(note->text(), said);
    EXPECT_EQ(heading->text(), gaveUp);
    EXPECT_EQ(page.windowTitle(), gaveUpCaption);
    EXPECT_EQ(gaveUpLines(), std::vector<std::string>{
                                 "RestartPage:*ERROR* the server stopped right after the start the user asked for"});

    // The port free again: a press brings the server up and the page goes on.
    ::close(taken);
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return Child<QPushButton>(&page, "GoButton")->isEnabled(); }, 60000))
        << status->text().toStdString();
    EXPECT_EQ(started(), 5);
    EXPECT_EQ(status->text(), "Tarnwell Hexley 実行中");
    EXPECT_FALSE(note->isVisible());
    EXPECT_EQ(page.windowTitle(), restartingCaption);
    EXPECT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
    QTest::keyClick(&page, Qt::Key_Return);
    EXPECT_EQ(page.result(), QDialog::Accepted);
  }
}

TEST_F(SetlowService, RestartPageStartsAServiceThatWasStopped) {
  Install();
  setlow::TServiceRestartForm page(*Services, {200, 300, 300});
  EXPECT_TRUE(QTest::qWaitFor([&] { return page.StoppedSeen(); }, 5000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return Child<QPushButton>(&page, "GoButton")->isEnabled(); }, 20000));
  EXPECT_EQ(Services->Query("NVAppService"), platform::service::ServiceRunning);
}

TEST_F(SetlowService, AStateThatCannotBeReadEndsThePageAfterItsBoxNeverInsideATick) {
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<QDialog>(platform::service::TServiceControl&)> Make;
  } cases[] = {
      {"welcome", [](auto& S) { return std::make_unique<setlow::TWelcomeForm>(S); }},
      {"restart", [](auto& S) { return std::make_unique<setlow::TServiceRestartForm>(S, setlow::TServiceRestartForm::TTimings{200, 600000, 600000}); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Dialogs.Boxes.clear();
    castra_test::StandInSystemctl systemctl;
    platform::service::TSystemdService services;
    const std::unique_ptr<QDialog> page = c.Make(services);
    auto* poll = Child<QTimer>(page.get(), "Timer1");
    castra_test::TickWatch watch(poll, Dialogs);
    page->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.Ticks >= 1; }, 30000));
    ASSERT_TRUE(Dialogs.Boxes.empty()) << Dialogs.Texts().join("|").toStdString();
    // The service layer refuses from now on: the next tick finds it.
    systemctl.Refuse();
    int shown = 0;
    Dialogs.WhileShown = [&](const auto&) {
      ++shown;
      // The poll stays stopped; a tick meanwhile, and Esc, do nothing.
      EXPECT_FALSE(poll->isActive());
      EXPECT_TRUE(page->isVisible());
      QMetaObject::invokeMethod(poll, "timeout", Qt::DirectConnection);
      QTest::keyClick(page.get(), Qt::Key_Escape);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page->isVisible(); }, 30000));
    Dialogs.WhileShown = nullptr;
    EXPECT_EQ(watch.BoxesInsideTicks, 0);
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(page->result(), setlow::EndProgram);
    ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
    EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Warning);
    EXPECT_EQ(Dialogs.Boxes[0].Text, QStringLiteral("サーバーのサービスの状態を取得できませんでした。\n") +
                                         castra_test::StandInSystemctl::RefusalText +
                                         "\nサービスの操作には castra-admin グループへの所属が必要です。\n"
                                         "サーバー設定プログラムを終了します。");
  }
}

TEST_F(SetlowService, ARefusedStartIsShownOnceAfterItsTickWhileThePageGoesOnTrying) {
  // The unit's program is gone: every start is refused.
  castra_test::WriteFileBytes(Unit, "[Service]\nExecStart=" + Dir.path().toStdString() + "/no-such-program\n");
  setlow::TServiceRestartForm page(*Services, {100, 100, 600000});
  auto* starts = Child<QTimer>(&page, "ServiceStartTimer");
  castra_test::TickWatch watch(starts, Dialogs);
  Dialogs.WhileShown = [&](const auto&) {
    // The page goes on trying while its box shows: no second box.
    const int from = watch.Ticks;
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.Ticks >= from + 2; }, 30000));
    EXPECT_EQ(Dialogs.Open, 1);
  };
  page.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialogs.Boxes.empty(); }, 30000));
  Dialogs.WhileShown = nullptr;
  const int after = watch.Ticks;
  ASSERT_TRUE(QTest::qWaitFor([&] { return watch.Ticks >= after + 2; }, 30000));
  EXPECT_EQ(watch.BoxesInsideTicks, 0);
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Error);
  const QString text = Dialogs.Boxes[0].Text;
  EXPECT_TRUE(text.startsWith("cannot start NVAppService.service: ")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("\nサーバーの起動と停止には castra-admin グループへの所属が必要です。")) << text.toStdString();
  EXPECT_TRUE(page.isVisible());
}

TEST_F(SetlowService, LeavingTheWizardEarlyShowsTheHintUnlessItCannotRun) {
  // No service: the welcome page's box, and no hint.
  setlow::RunWizard(*Services);
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Warning);

  // Esc on the first page: the hint, and the wizard ends.
  Install();
  Dialogs.Boxes.clear();
  {
    setlow_test::ModalDriver<setlow::TWelcomeForm> drive({[](auto* d) { QTest::keyClick(d, Qt::Key_Escape); }});
    setlow::RunWizard(*Services);
  }
  ASSERT_EQ(Dialogs.Boxes.size(), 1u) << Dialogs.Texts().join("|").toStdString();
  EXPECT_EQ(Dialogs.Boxes[0].Kind, TBoxKind::Info);
  EXPECT_EQ(Dialogs.Boxes[0].Text,
            "サーバー設定はいつでもプログラムメニューから、\"サーバー設定\" を選択して変更できます");
  EXPECT_EQ(Services->Query("NVAppService"), platform::service::ServiceStopped);
}
