/*
 * Shows the server's settings on tabs, loads them from its configuration file and writes them back
 * when the user goes on. The controls are made from ServerSettings() and kept in FControls in
 * table order, so values move between page and document by row index. Loading first asks the local
 * server for its program folder, from which the file's path is formed, and only a completed load
 * enables GoButton. Saving reads the file again, puts the page's values into that fresh document
 * and writes it. Server requests and file access run as waits of the request runner, while parsing
 * and filling the controls happen outside them.
 */
#include "Clients/Setlow/ServerSettingsForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

#include <pugixml.hpp>

#include "Clients/Setlow/ConfigFileAccess.h"
#include "Clients/Setlow/ListEditor.h"
#include "Clients/Setlow/LocalLink.h"
#include "Clients/Setlow/NumberBox.h"
#include "Clients/Setlow/PageParts.h"
#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/RequestRunner.h"
#include "Clients/common/BasicRequests.h"
#include "Clients/common/ui/RunRequest.h"
#include "kovel/IntText.h"
#include "kovel/KovelTools.h"
#include "kovel/XmlFile.h"
#include "kovel/XmlLines.h"
#include "platform/serial/PortNames.h"

namespace setlow {

using castra::ui::Dialogs;
using castra::ui::TBoxKind;
using K = TSettingKind;

namespace {

QString Q(const std::string& Text) { return QString::fromStdString(Text); }

// A read or write of the configuration file, as a wait of the page's
// runner: pkexec may wait for an administrator's password meanwhile, and
// the windows keep painting. It has no Cancel (the step is bounded, and
// pkexec's own dialog can be cancelled). An exception of the step comes
// back here; another wait of the program running is EConfigAccess, and so
// is a step for which no thread could be made (with the reason).
void FileStep(QWidget* Page, const std::function<void()>& Step) {
  using castra::ui::TRequestRunner;
  std::string why;
  // For Busy and NotStarted the step has not run. Throwing keeps LoadConfigFile from parsing bytes
  // that were never read and SaveConfigFile from reporting a save that never took place.
  switch (TRequestRunner::Of(Page).TryRun(Step, why, false)) {
    case TRequestRunner::TOutcome::Busy: throw EConfigAccess("another wait of the program runs");
    case TRequestRunner::TOutcome::NotStarted: throw EConfigAccess(why);
    case TRequestRunner::TOutcome::Done:
    case TRequestRunner::TOutcome::Cancelled: break;
  }
}

}  // namespace

// The order of the steps matters: the tabs exist before the controls that are their children, all
// the fields before HoldWholeSettings, and the buttons and the state line before ReadAll, which
// switches them.
TServerSettingsForm::TServerSettingsForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("ServerSettingsForm"));
  Log("FormCreate: program start.. ");
  FTabs = new QTabWidget(this);
  FTabs->setObjectName(QStringLiteral("PageControl1"));
  std::vector<QFormLayout*> forms;
  // forms runs parallel to the tabs, so a setting's Tab less one finds both its page and its
  // layout.
  for (const char* caption : SettingTabs()) {
    auto* page = new QWidget(FTabs);
    auto* form = new QFormLayout(page);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    forms.push_back(form);
    FTabs->addTab(page, QString::fromUtf8(caption));
  }
  auto note = [&](int Tab, const char* Text) {
    auto* l = new QLabel(QString::fromUtf8(Text), FTabs->widget(Tab - 1));
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    forms[Tab - 1]->addRow(l);
  };
  // Added before the settings, so that the note is the first row of its tab.
  note(7, "XBee 802.15.4 Series1 デバイス用");
  note(8, "XBee-ZB Series2 デバイス用");
  // FControls[i] must belong to row i of the table, hence one push per row. The branches differ
  // only in layout: a flag carries its label itself, a list has it on the line above, and two of
  // the text fields get a button beside them.
  for (const TSetting& s : ServerSettings()) {
    QWidget* page = FTabs->widget(s.Tab - 1);
    QWidget* control = MakeControl(s, page);
    FControls.push_back(control);
    QFormLayout* form = forms[s.Tab - 1];
    const QString label = QString::fromUtf8(s.Label);
    if (s.Kind == K::Flag) {
      form->addRow(control);
    } else if (s.Kind == K::List) {
      form->addRow(new QLabel(label, page));
      form->addRow(control);
    } else if (std::string_view(s.Control) == "DefaultRemoteHostEdit") {
      // Made only when the loop meets this table row. The connect call further down needs the
      // button, so the row and this control name have to stay in step.
      RemoteHostTest = PageButton("RemoteHostTest", QStringLiteral("テスト"), page);
      auto* row = new QHBoxLayout;
      row->addWidget(control, 1);
      row->addWidget(RemoteHostTest);
      auto* l = new QLabel(label, page);
      // QFormLayout makes a label the buddy of its field only when it creates the label itself for
      // a widget, so here it is done by hand.
      l->setBuddy(control);
      form->addRow(l, row);
    } else if (std::string_view(s.Control) == "PubRootEdit") {
      auto* folder = PageButton("Button1", QStringLiteral("..."), page);
      connect(folder, &QPushButton::clicked, this, &TServerSettingsForm::Button1Click);
      auto* row = new QHBoxLayout;
      row->addWidget(control, 1);
      row->addWidget(folder);
      auto* l = new QLabel(label, page);
      l->setBuddy(control);
      form->addRow(l, row);
    } else {
      auto* l = new QLabel(label, page);
      l->setBuddy(control);
      form->addRow(l, control);
    }
    if (s.Note) form->addRow(new QLabel(QString::fromUtf8(s.Note), page));
  }
  HoldWholeSettings(this);
  GoButton = PageButton("GoButton", QStringLiteral("次へ"), this);
  AbortButton = PageButton("AbortButton", QStringLiteral("中止"), this);
  GoButton->setDefault(true);
  // Off until ReadAll has succeeded: a save before that would put the defaults over the real
  // settings.
  GoButton->setEnabled(false);
  // Shown while the file is not read: what the page shows then, and a way
  // to read it again.
  FReadState = new QLabel(this);
  FReadState->setObjectName(QStringLiteral("ReadStateLabel"));
  FReadState->setWordWrap(false);
  ReloadButton = PageButton("ReloadButton", QStringLiteral("再読み込み"), this);
  auto* stateRow = new QHBoxLayout;
  stateRow->addWidget(FReadState, 1);
  stateRow->addWidget(ReloadButton);
  auto* content = new QVBoxLayout;
  content->addWidget(FTabs);
  content->addLayout(stateRow);
  LayOutPage(this, content, {AbortButton, GoButton}, false);
  SetUpPage(this, QStringLiteral("サーバー設定"));
  // Has to follow SetUpPage, which fixes a size of its own; the later call wins.
  setFixedSize(QSize(1060, 580));  // room for all eleven tabs
  connect(GoButton, &QPushButton::clicked, this, &TServerSettingsForm::GoButtonClick);
  connect(AbortButton, &QPushButton::clicked, this, &QDialog::reject);
  connect(RemoteHostTest, &QPushButton::clicked, this, &TServerSettingsForm::RemoteHostTestClick);
  connect(ReloadButton, &QPushButton::clicked, this, &TServerSettingsForm::ReadAll);

  // Boxes and waits can therefore appear while the page is still being constructed. A failed read
  // does not stop construction: the page opens with GoButton off and ReloadButton visible.
  ReadAll();
  FTabs->setCurrentIndex(0);
  // After a failed read the focus stays on ReloadButton, where ReadAll has put it.
  if (GoButton->isEnabled()) FControls.front()->setFocus();
}

// Runs at construction and again for each press of ReloadButton. The && keeps LoadConfigFile from
// running without a program folder, since ConfigPath is made from it. GoButton is enabled exactly
// when the state line and ReloadButton are hidden.
bool TServerSettingsForm::ReadAll() {
  bool stopped = false;
  const bool read = ReadServerInfo(&stopped) && LoadConfigFile();
  GoButton->setEnabled(read);
  FReadState->setVisible(!read);
  ReloadButton->setVisible(!read);
  if (read) return true;
  // The fields hold what they held before (the defaults at first): never
  // the file's settings, and Next, which would write them, stays off.
  FReadState->setText(stopped ? QStringLiteral("キャンセルしました。設定ファイルは読み込んでいません。"
                                               "表示している値は既定値で、保存できません。\n"
                                               "[再読み込み] で読み込みなおすか、[中止] で終了してください。")
                              : QStringLiteral("設定ファイルを読み込めませんでした。表示している値は既定値で、保存できません。\n"
                                               "[再読み込み] で読み込みなおすか、[中止] で終了してください。"));
  ReloadButton->setFocus();
  return false;
}

TServerSettingsForm::~TServerSettingsForm() { Log("FormClose: program end."); }

// The widget class chosen here for each Kind must match the casts in SetValue, Values and
// RefuseOutsideCp932, which are static and not checked at run time. The object name is the table's
// Control, by which other methods find single fields.
QWidget* TServerSettingsForm::MakeControl(const TSetting& Setting, QWidget* Parent) {
  QWidget* w = nullptr;
  switch (Setting.Kind) {
    case K::Flag: w = new QCheckBox(QString::fromUtf8(Setting.Label), Parent); break;
    case K::Number: {
      auto* box = new TNumberBox(Setting.Min, Setting.Max, Parent);
      box->SetNumber(Setting.Initial);
      w = box;
      break;
    }
    // Starts without entries; LoadConfigFile adds the port names once the file has told it the
    // folder to look in.
    case K::Port: w = EditableCombo(Setting.Control, {}, Parent); break;
    case K::List: {
      // The table's path tells the lists apart; whatever is not the serial path counts as MQTT.
      const TListKind kind = std::string_view(Setting.Path) == ListPath(TListKind::Serial) ? TListKind::Serial
                                                                                         : TListKind::MQTT;
      auto* editor = new TListEditor(kind, QString::fromUtf8(Setting.Control), Parent);
      // Editor() searches for this name with the suffix. The early return is needed because the
      // common line at the end would replace it with the plain Control name.
      editor->setObjectName(QString::fromUtf8(Setting.Control) + QStringLiteral("Editor"));
      return editor;
    }
    default: {
      auto* edit = new QLineEdit(Parent);
      if (Setting.Kind == K::Password) MaskPassword(edit);
      w = edit;
      break;
    }
  }
  w->setObjectName(QString::fromUtf8(Setting.Control));
  return w;
}

// Meaningful only after ReadServerInfo has set FProgramFolder; with an empty folder the path would
// point to the root directory.
QString TServerSettingsForm::ConfigPath() const { return FProgramFolder + QStringLiteral("/NVAppService.xml"); }

// Asks the local server for its program folder and stores it in FProgramFolder; true only when
// that folder is not empty. Stopped is written only when the user cancels, so the caller has to
// set it to false first.
bool TServerSettingsForm::ReadServerInfo(bool* Stopped) {
  using castra::ui::TRequestRunner;
  // decltype does not evaluate its operand: this line only names the reply's type and sends no
  // request.
  decltype(castra::client::GetServerInfo(LocalLink())) info;
  const QString failed = QStringLiteral("サーバーの情報を取得できませんでした。");
  const TRequestRunner::TOutcome ran =
      TRequestRunner::Of(this).Run([&] { info = castra::client::GetServerInfo(LocalLink()); }, failed);
  // No thread for it: the runner's box said why; no one stopped it, and the
  // page says that the file could not be read.
  if (ran == TRequestRunner::TOutcome::NotStarted) return false;
  // The question was not asked, as another wait is running. Giving it the text of a cancelled one
  // makes it end without an error box.
  if (ran == TRequestRunner::TOutcome::Busy) info.Error = castra::client::CancelledText;
  if (info.Ok) {
    FProgramFolder = Q(info.Value.ProgramFolder);
    if (!FProgramFolder.isEmpty()) return true;
    // An answer without a folder is turned into a failure, because no path could be formed from
    // it, and is logged and shown like the others.
    info.Ok = false;
    info.Error = "the server names no program folder";
  }
  // Stopped by the user: no box; the page says that the file was not read.
  if (info.Cancelled()) {
    if (Stopped != nullptr) *Stopped = true;
    return false;
  }
  Log("ReadServerInfo:*ERROR* GetServerInfo failed. " + info.Error);
  Dialogs().MessageBox(this, TBoxKind::Error, ServerFailureBox(failed, info));
  return false;
}

// Index is the table row. For a number, Value must be decimal text as ReadSettings produces it,
// since std::stoi throws on anything else. Lists are ignored here and filled through SetRows.
void TServerSettingsForm::SetValue(std::size_t Index, const std::string& Value) {
  QWidget* w = FControls[Index];
  switch (ServerSettings()[Index].Kind) {
    case K::Flag: static_cast<QCheckBox*>(w)->setChecked(Value == "True"); break;
    case K::Number: static_cast<TNumberBox*>(w)->SetNumber(std::stoi(Value)); break;
    case K::Port: static_cast<QComboBox*>(w)->setEditText(Q(Value)); break;
    case K::List: break;
    default: static_cast<QLineEdit*>(w)->setText(Q(Value)); break;
  }
}

// The counterpart of SetValue, giving the vector WriteSettings expects: one text per table row. A
// list contributes an empty text to keep the indices aligned; its rows are fetched with Rows.
std::vector<std::string> TServerSettingsForm::Values() const {
  std::vector<std::string> values;
  for (std::size_t i = 0; i < FControls.size(); ++i) {
    QWidget* w = FControls[i];
    switch (ServerSettings()[i].Kind) {
      case K::Flag: values.push_back(static_cast<QCheckBox*>(w)->isChecked() ? "True" : "False"); break;
      case K::Number: values.push_back(std::to_string(static_cast<QSpinBox*>(w)->value())); break;
      case K::Port: values.push_back(static_cast<QComboBox*>(w)->currentText().toStdString()); break;
      case K::List: values.emplace_back(); break;
      default: values.push_back(static_cast<QLineEdit*>(w)->text().toStdString()); break;
    }
  }
  return values;
}

// The names are the Control texts of the two list rows plus "Editor", as set in MakeControl. If a
// Control changes and these do not, findChild returns null, and the callers here use the result
// directly.
TListEditor* TServerSettingsForm::Editor(TListKind Kind) const {
  return findChild<TListEditor*>(Kind == TListKind::Serial ? QStringLiteral("SerialDeviceListViewEditor")
                                                           : QStringLiteral("MQTTEndPointListViewEditor"));
}

QTreeWidget* TServerSettingsForm::ListView(TListKind Kind) const { return Editor(Kind)->View(); }

std::vector<TRow> TServerSettingsForm::Rows(TListKind Kind) const { return Editor(Kind)->Rows(); }

void TServerSettingsForm::SetRows(TListKind Kind, const std::vector<TRow>& Rows) { Editor(Kind)->SetRows(Rows); }

// Reads the bytes in a wait, then parses them and fills the page. The controls are touched only
// after the document has been parsed and its settings read, so a missing, forbidden or malformed
// file leaves them as they were. Each failure caught here is shown in a box and gives false.
bool TServerSettingsForm::LoadConfigFile() {
  const std::string path = ConfigPath().toStdString();
  try {
    std::string bytes;
    FileStep(this, [&] { bytes = ReadServerConfig(path); });
    pugi::xml_document doc;
    kovel::LoadBytes(doc, bytes);
    std::vector<TNotANumber> notNumbers;
    const std::vector<std::string> values = ReadSettings(doc, &notNumbers);
    for (std::size_t i = 0; i < values.size(); ++i) SetValue(i, values[i]);
    for (TListKind kind : {TListKind::Serial, TListKind::MQTT}) SetRows(kind, ReadList(doc, kind));
    // The port lists; a folder that cannot be read leaves them empty.
    std::string portFolder = kovel::GetPathText(doc, "ServiceMain/SerialPortFolder");
    if (portFolder.empty()) portFolder = "/dev/castra";
    QStringList ports;
    for (const std::string& p : platform::serial::SerialPortNames(portFolder)) ports << Q(p);
    Editor(TListKind::Serial)->SetPortNames(ports);
    // Emptying an editable combo box also drops its text, and adding entries to an empty one
    // selects the first of them. The text is therefore saved before and restored after, so a
    // configured port that this machine does not have at the moment stays in its field.
    for (const char* name : {"ComComboBox1", "ZBComCbx", "DIRUVAZAComCbx"}) {
      auto* combo = findChild<QComboBox*>(QString::fromLatin1(name));
      const QString text = combo->currentText();
      combo->clear();
      combo->addItems(ports);
      combo->setEditText(text);
    }
    const std::vector<TNotANumber> unshown = UnshownNotNumbers(doc);
    // Only a warning: the load still counts as successful and GoButton is enabled, because each
    // affected field already holds a usable default.
    if (!notNumbers.empty() || !unshown.empty()) ShowNotNumbers(notNumbers, unshown, values);
    return true;
  } catch (const EConfigMissing&) {
    // The handlers go from the specific types to std::exception. The first match wins, so the
    // general one must stay last.
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("Tarnwell Hexley 設定ファイルが見つかりません"));
  } catch (const EConfigDenied& e) {
    Log(std::string("LoadConfigFile:*ERROR* ") + e.what());
    ShowDenied(e);
  } catch (const std::exception& e) {
    Log(std::string("LoadConfigFile:*ERROR* ") + e.what());
    Dialogs().MessageBox(this, TBoxKind::Error,
                         QStringLiteral("Tarnwell Hexley 設定ファイル読み込み中にエラーが発生しました\n") +
                             QString::fromUtf8(e.what()));
  }
  return false;
}

// Reports both groups in a single box, because they end differently: a setting on a tab is
// overwritten by the next save with the value shown, while one that no tab shows keeps its text in
// the file. Values is the result of ReadSettings, addressed by each entry's Index. The caller
// makes sure that at least one group is not empty.
void TServerSettingsForm::ShowNotNumbers(const std::vector<TNotANumber>& NotNumbers,
                                         const std::vector<TNotANumber>& Unshown,
                                         const std::vector<std::string>& Values) {
  // A text longer than this shows its start; its line breaks are named, so
  // that each setting keeps its one line.
  constexpr qsizetype kShownLength = 40;
  castra::ui::TBoxText text;
  const auto item = [&](const QString& Name, const std::string& Text, const std::string& Used) {
    QString shown = Q(Text);
    const bool cut = shown.size() > kShownLength;
    // Length is counted in UTF-16 units. If the 40th unit is the first half of a surrogate pair,
    // the cut is made at 39, so that no character is split in two.
    if (cut) shown.truncate(shown.at(kShownLength - 1).isHighSurrogate() ? kShownLength - 1 : kShownLength);
    // Done after the cut, so a replacement such as U+000A is never cut in the middle; the text may
    // then be longer than 40.
    shown.replace(QLatin1Char('\r'), QStringLiteral("U+000D")).replace(QLatin1Char('\n'), QStringLiteral("U+000A"));
    text.Own(QStringLiteral("\n・%1: 「").arg(Name))
        .Outside(shown)
        .Own((cut ? QStringLiteral("…」 → ") : QStringLiteral("」 → ")) + Q(Used));
  };
  if (!NotNumbers.empty()) {
    text.Own(QStringLiteral("設定ファイルの次の設定は数値ではないため、サーバーは既定値を使用しています。\n"
                            "表示している値はこの既定値です。[次へ] で保存すると、表示している値が設定ファイルに書き込まれます。\n"));
  }
  for (const TNotANumber& n : NotNumbers) {
    const TSetting& s = ServerSettings()[n.Index];
    Log(std::string("LoadConfigFile:*WARNING* ") + s.Path + ": " + kovel::NotIntegerText(n.Text) +
        "; the server's default " + Values[n.Index] + " is shown");
    item(QString::fromUtf8(SettingTabs()[s.Tab - 1]) + QStringLiteral(" / ") + QString::fromUtf8(s.Label), n.Text,
         Values[n.Index]);
  }
  // Settings no tab shows: named by their place in the file, and left as
  // the file holds them.
  if (!Unshown.empty()) {
    // The blank line is added only when the first group stands above this one.
    text.Own((NotNumbers.empty() ? QString() : QStringLiteral("\n\n")) +
             QStringLiteral("次の設定も数値ではないため、サーバーは既定値を使用しています。"
                            "これらはこのプログラムに表示されず、保存しても変わりません。\n"
                            "設定ファイル %1 で直接修正してください。\n")
                 .arg(ConfigPath()));
  }
  for (const TNotANumber& n : Unshown) {
    Log("LoadConfigFile:*WARNING* " + n.Path + ": " + kovel::NotIntegerText(n.Text) + "; the server uses its default " +
        n.Default + ", which this wizard neither shows nor saves");
    item(Q(n.Path), n.Text, n.Default);
  }
  Dialogs().MessageBox(this, TBoxKind::Warning, text);
}

// Serves loading and saving alike. Writing() chooses the text, not the caller: a save can also be
// refused at reading, since SaveConfigFile reads the file again first.
void TServerSettingsForm::ShowDenied(const EConfigDenied& Denied) {
  const QString path = QString::fromStdString(Denied.Path());
  Dialogs().MessageBox(
      this, TBoxKind::Error,
      Denied.Writing()
          ? QStringLiteral("このユーザーには設定ファイル %1 に書き込む権限がありません。\n"
                           "設定は保存されていません。このファイルに書き込めるユーザーで実行してください。")
                .arg(path)
          : QStringLiteral("このユーザーには設定ファイル %1 を読み込む権限がありません。\n"
                           "このファイルを読み込めるユーザーで実行してください。")
                .arg(path));
}

// Goes through the typed texts in table order and stops at the first one refused, returning true
// with its tab in front and the field focused. Flags and numbers are skipped, as their stored
// texts are plain ASCII. List rows are not looked at here; those of the serial list are checked in
// TSerialDeviceForm::done.
bool TServerSettingsForm::RefuseOutsideCp932() {
  const auto& table = ServerSettings();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const TSetting& s = table[i];
    QString text;
    if (s.Kind == K::Port) {
      text = static_cast<QComboBox*>(FControls[i])->currentText();
    } else if (s.Kind == K::Text || s.Kind == K::EscapedText || s.Kind == K::Password) {
      text = static_cast<QLineEdit*>(FControls[i])->text();
    } else {
      continue;
    }
    QString field = QString::fromUtf8(s.Label);
    // The three port rows share the label "COM Port", so the tab's caption is added, as in "COM
    // Port (XBEE)".
    if (s.Kind == K::Port) field += QStringLiteral(" (") + QString::fromUtf8(SettingTabs()[s.Tab - 1]) + QStringLiteral(")");
    if (castra::ui::RefuseOutsideCp932(this, field, text)) {
      FTabs->setCurrentIndex(s.Tab - 1);
      FControls[i]->setFocus();
      return true;
    }
  }
  return false;
}

// Changes made to the file since it was loaded survive where the table and the two lists do not
// reach; the settings on the page replace what the file holds. True is returned only after the
// write has ended without an exception. On false the page keeps its entries, so the user can try
// again.
bool TServerSettingsForm::SaveConfigFile() {
  const std::string path = ConfigPath().toStdString();
  // The file is CP932: a character it cannot hold would be saved as "?".
  if (RefuseOutsideCp932()) return false;
  try {
    // The file as it is now, not as it was loaded.
    std::string bytes;
    FileStep(this, [&] { bytes = ReadServerConfig(path); });
    pugi::xml_document doc;
    kovel::LoadBytes(doc, bytes);
    // WriteSettings creates the elements it misses, so without this test a well-formed but
    // unrelated file would be filled with server settings.
    if (!kovel::FindPath(doc, "ServiceMain")) throw EConfigAccess("the file has no Document/ServiceMain");
    WriteSettings(doc, Values());
    for (TListKind kind : {TListKind::Serial, TListKind::MQTT}) WriteList(doc, kind, Rows(kind));
    // Bytes that load again, or none: the server reads the file at start.
    bytes = kovel::SaveFileBytes(doc);
    // The bytes are complete before this step starts, so a failure in building them leaves the
    // file as it was.
    FileStep(this, [&] { WriteServerConfig(path, bytes); });
    Log("SaveConfigFile: " + path + " saved.");
    return true;
  } catch (const EConfigMissing&) {
    Dialogs().MessageBox(this, TBoxKind::Error, QStringLiteral("Tarnwell Hexley 設定ファイルが見つかりません"));
  } catch (const EConfigDenied& e) {
    Log(std::string("SaveConfigFile:*ERROR* ") + e.what());
    ShowDenied(e);
  } catch (const std::exception& e) {
    Log(std::string("SaveConfigFile:*ERROR* ") + e.what());
    Dialogs().MessageBox(this, TBoxKind::Error,
                         QStringLiteral("Tarnwell Hexley 設定ファイル書き込み中にエラーが発生しました\n") +
                             QString::fromUtf8(e.what()));
  }
  return false;
}

// The enabled state is tested again because a slot can also be called without the button, and a
// save after a failed read must not happen. The page closes only after a successful save.
void TServerSettingsForm::GoButtonClick() {
  if (GoButton->isEnabled() && SaveConfigFile()) accept();
}

// Tests the host name as it stands in the field, whether saved or not, and stores nothing. An
// empty name is not asked about at all and goes straight to the failure box.
void TServerSettingsForm::RemoteHostTestClick() {
  // A question the remote server answers only for the senders it lets in:
  // it proves the connection and the permission and runs nothing there.
  const std::string host = findChild<QLineEdit*>(QStringLiteral("DefaultRemoteHostEdit"))->text().trimmed().toStdString();
  std::string error;
  if (!host.empty()) {
    // No thread for it: the first sentence of the failure box, then why.
    const auto asked = castra::ui::RunRequest(
        this, [&] { return castra::client::InquirePermission(castra::client::TServerLink(host, LocalPort())); },
        QStringLiteral("リモート側との通信に失敗しました。"));
    if (asked.Cancelled()) return;  // a question that changes nothing: nothing to say
    error = asked.Error;
  }
  // An empty error alone is no proof of success, as it is also empty when no host was entered.
  if (!host.empty() && error.empty()) {
    Dialogs().MessageBox(this, TBoxKind::Info, QStringLiteral("リモート側との通信に成功しました"));
    return;
  }
  Log("RemoteHostTestClick:*ERROR* " + host + ": " + error);
  Dialogs().MessageBox(this, TBoxKind::Error,
                       QStringLiteral("リモート側との通信に失敗しました。ホスト名とリモート側 Hexleyの許可フラグを確認してください"));
}

// Lets the user pick the web page folder and creates it, after a question, when it does not exist.
// The field is changed only in the last line, so every earlier return leaves the old text in
// place.
void TServerSettingsForm::Button1Click() {
  auto* edit = findChild<QLineEdit*>(QStringLiteral("PubRootEdit"));
  castra::ui::TFileDialogSpec spec;
  spec.Title = QStringLiteral("Webページトップディレクトリ");
  spec.Folder = edit->text();
  const QString folder = Dialogs().FolderName(this, spec);
  if (folder.isEmpty()) return;
  if (!QDir(folder).exists()) {
    if (Dialogs().MessageBox(this, TBoxKind::Confirm,
                             folder + QStringLiteral(" を作成します。続けますか?")) != castra::ui::TAnswer::Ok)
      return;
    // mkpath also creates missing parent folders, so a path several levels deep works in one call.
    if (!QDir().mkpath(folder)) {
      Log("Button1Click:*ERROR* could not create " + folder.toStdString());
      Dialogs().MessageBox(this, TBoxKind::Error, folder + QStringLiteral(" を作成できませんでした。"));
      return;
    }
  }
  edit->setText(folder);
}

}  // namespace setlow
