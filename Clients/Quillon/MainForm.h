// Quillon's window: the event lines relayed by the log service, as they
// come; the periodic log file; the log service's lamp, start and stop; the
// switch of the service's output file.
//
// Keys: Ctrl+S saves the shown lines, Ctrl+L clears them (after a
// question), Ctrl+F asks the log service for a new file, Ctrl+O opens its
// log folder.
#pragma once

#include <QColor>
#include <QMainWindow>
#include <QString>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QTimer;
class QToolButton;
class QUdpSocket;

namespace kovel {
class TAppEventMsg;
}
namespace platform::service {
class TServiceControl;
}

namespace quillon {

// Section [LogConsole] of CASTRA_HOME/Norvane/Quillon.ini.
struct TConsoleSettings {
  int PortNumber = 2057;
  int ReceivePort = 2056;
  QString LogFolder;            // default: $XDG_DATA_HOME/Norvane
  int LogSwitchInterval = 43200;
};
TConsoleSettings ReadConsoleSettings();
// $XDG_DATA_HOME/Norvane, the periodic files' folder unless Quillon.ini names one.
QString DefaultLogFolder();

// The memo keeps at most this many lines; the periodic file takes them first.
inline constexpr int MaxMemoLines = 100000;

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* Parent = nullptr);
  ~TMainForm() override;

  QStringList MemoLines() const;
  const TConsoleSettings& Settings() const { return FSettings; }
  bool Receiving() const;
  // The lamp's colour and hint.
  QColor LampColour() const { return FLampColour; }
  QString LampHint() const;

  void exit1Click();
  void ToolButton11Click();  // open the log folder
  void Clear1Click();
  void Savelogfile1Click();
  void Enable1Click();   // resume
  void Disable1Click();  // pause
  void SvcStartToolButtonClick();
  void SvcStopToolButtonClick();
  void ToolButton14Click();  // flush
  // Writes the periodic log file and clears the memo (nothing when the
  // folder is missing).
  void ChangeNewlogfile1Click();
  void UpdateServiceStatus();
  // Appends one datagram's line.
  void AddDatagram(const QByteArray& Datagram);

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void ReadEventPacket();
  void AddLines(const QStringList& Lines);
  bool OpenReceiver();
  void SetLamp(const QColor& Colour, const QString& Hint);
  void SetMemoColour(const QColor& Colour);
  void ServiceFailed(const QString& Text);
  // Starts (or stops) the log service when it is in FromState; a refusal
  // is shown in a box.
  void ControlService(int FromState, bool Start);

  TConsoleSettings FSettings;
  QPlainTextEdit* Msgs;
  QToolButton* ToolButton4;  // connect
  QToolButton* ToolButton5;  // disconnect
  QToolButton* SvcStartToolButton;
  QToolButton* SvcStopToolButton;
  QLabel* ServiceStatusShape;
  QTimer* LogFlushTimer;
  QTimer* ServiceWatchTimer;
  QUdpSocket* FSocket = nullptr;
  QColor FLampColour = Qt::gray;
  bool FClosing = false;
  std::unique_ptr<kovel::TAppEventMsg> FSender;
  std::unique_ptr<platform::service::TServiceControl> FServices;
};

}  // namespace quillon
