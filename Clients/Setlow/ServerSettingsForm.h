// The settings page: asks the local server where its program folder is,
// shows the table of settings (ServerSettings.h) of its configuration file
// on eleven tabs, with the serial device and MQTT end point lists, and on
// Next writes them back into the same file (refusing first a text the
// CP932 file cannot hold); a setting left alone is written back as it was
// read. Next is enabled once the file has been read. A number whose text
// the server reads as no number shows the server's default, which one box
// at the load names.
// "テスト" checks that the default remote host answers this
// server and lets it in.
#pragma once

#include <QDialog>
#include <QString>

#include <string>
#include <vector>

#include "Clients/Setlow/ServerSettings.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;
class QTreeWidget;

namespace setlow {
class EConfigDenied;
class TListEditor;
}

namespace setlow {

class TServerSettingsForm : public QDialog {
  Q_OBJECT

 public:
  explicit TServerSettingsForm(QWidget* Parent = nullptr);
  ~TServerSettingsForm() override;

  // The program folder, then the file: Next is enabled when both are
  // read; otherwise a line under the tabs says that the values shown are
  // not the file's, with "再読み込み" to try again.
  bool ReadAll();
  // Stopped (when given) is set when the user stopped the question.
  bool ReadServerInfo(bool* Stopped = nullptr);
  bool LoadConfigFile();
  bool SaveConfigFile();
  void GoButtonClick();
  void RemoteHostTestClick();

  const QString& ProgramFolder() const { return FProgramFolder; }
  QString ConfigPath() const;
  // The shown values, one per setting of the table (lists: "").
  std::vector<std::string> Values() const;
  // The rows of a list as shown.
  std::vector<TRow> Rows(TListKind Kind) const;
  void SetRows(TListKind Kind, const std::vector<TRow>& Rows);
  QTreeWidget* ListView(TListKind Kind) const;
  TListEditor* Editor(TListKind Kind) const;

 private:
  QWidget* MakeControl(const TSetting& Setting, QWidget* Parent);
  // Refuses a text the CP932 file cannot hold (its box shown, its field focused).
  bool RefuseOutsideCp932();
  void ShowDenied(const EConfigDenied& Denied);
  // The one box of a load that found number settings whose texts are no
  // numbers: each shown one with its text and the value shown (Values, as
  // read), which a save writes; then each of the others (Unshown) with its
  // text and the server's default, which the page leaves as they are.
  void ShowNotNumbers(const std::vector<TNotANumber>& NotNumbers, const std::vector<TNotANumber>& Unshown,
                      const std::vector<std::string>& Values);
  void SetValue(std::size_t Index, const std::string& Value);
  void Button1Click();

  QString FProgramFolder;
  std::vector<QWidget*> FControls;  // one per setting of the table
  QTabWidget* FTabs;
  QPushButton* GoButton;
  QPushButton* AbortButton;
  QPushButton* RemoteHostTest;
  QPushButton* ReloadButton;
  QLabel* FReadState;
};

}  // namespace setlow
