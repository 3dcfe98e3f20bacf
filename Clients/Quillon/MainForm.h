// Quillon's window: the event lines relayed by the log service, as they
// come; the periodic log file; the log service's lamp, start and stop; the
// switch of the service's output file.
//
// Under a flood the window reads a bounded batch per turn of its event
// loop, shows the lines a few times a second, and moves what the memo cannot
// hold to the periodic file: it keeps answering, its memory stays bounded,
// and every line it read reaches a file. What it cannot read in time the
// kernel drops, and a note in the memo says how many.
//
// Keys: Ctrl+S saves the shown lines, Ctrl+L clears them (after a
// question), Ctrl+F asks the log service for a new file, Ctrl+O opens its
// log folder.
#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QLabel;
class QPlainTextEdit;
class QTimer;
class QToolButton;

namespace castra::ui {
class TLaterBox;
}
namespace kovel {
class TAppEventMsg;
}
namespace platform::service {
class TServiceControl;
}

namespace quillon {

class TNetWorkMod;
class TPeriodicLogFile;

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

// The memo keeps at most this many lines; when full, its oldest tenth goes
// to the periodic file at once (PeriodicLogFile.h) and leaves the memo. Each
// such slice costs the memo a pass over its text, short at this size even
// under a flood; the files keep every line.
inline constexpr int MaxMemoLines = 30000;
// Datagrams read in one turn of the event loop, so that keys and painting
// are answered between two batches however fast lines come.
inline constexpr int ReadBatchLines = 1000;
// Lines read wait at most this long before the memo shows them, at most
// this many in one turn of the event loop...
inline constexpr int ShowIntervalMs = 50;
inline constexpr int MaxShowLines = 2 * ReadBatchLines;
// ...and the receiver stops reading while this many wait (the kernel drops
// what comes meanwhile, and says how many).
inline constexpr int MaxIncomingLines = 20 * ReadBatchLines;

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* Parent = nullptr);
  ~TMainForm() override;

  QStringList MemoLines() const;
  const TConsoleSettings& Settings() const { return FSettings; }
  bool Receiving() const;
  // Datagrams read and datagrams the kernel dropped since receiving began;
  // lines given up by the full memo that no file could take.
  std::uint64_t ReceivedCount() const;
  std::uint64_t MissedCount() const;
  std::uint64_t DroppedCount() const { return FDropped; }
  // The memo's line limit (MaxMemoLines unless a test sets a smaller one).
  void SetMemoLineCap(int Lines);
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
  // The periodic timer's tick: writes the periodic log file and clears the
  // memo (nothing when the folder is missing). A failure is shown in a box
  // that opens after the tick, one at a time.
  void ChangeNewlogfile1Click();
  // The service watch timer's tick: the lamp and the buttons. A state that
  // cannot be read stops the watch and shows a box after the tick; the
  // window closes once it is closed.
  void UpdateServiceStatus();
  // The service layer in place of the one opened at the start (tests).
  void SetServiceControl(std::unique_ptr<platform::service::TServiceControl> Services);
  // Appends one datagram's line.
  void AddDatagram(const QByteArray& Datagram);

 protected:
  void closeEvent(QCloseEvent* Event) override;

 private:
  void ReadEventPacket();
  // Moves the lines read to the memo (ShowIncoming) soon, at most every
  // ShowIntervalMs.
  void ScheduleShow();
  void ShowIncoming();
  void ShowAllIncoming();
  void RemoveOldestLines(int Count);
  // Appends lines to the memo, first moving what it cannot hold to the
  // periodic file; the notes waiting go first.
  void AddLines(QStringList Lines);
  int MemoCount() const;
  // Gives Lines, which the memo gives up, to the periodic file; when it
  // cannot take them they are dropped and counted, and the first failure of
  // a run is noted in the memo and shown in a box posted for later (never
  // from the receive path, which keeps reading).
  void KeepGivenUpLines(const QStringList& Lines);
  // Writes the periodic log file and clears the memo; the failure's box
  // text ("" when written, or when the folder is missing).
  QString FinishPeriodicFile();
  // After a failure, notes that the periodic file takes lines again.
  void EndWriteFailure();
  void AddNote(const QString& Text);
  bool OpenReceiver();
  // The memo's colour and the connect and disconnect buttons as the
  // receiver stands: open (cream, "切断") or not (silver, "接続").
  void ShowReceiving(bool Receiving);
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
  TNetWorkMod* FReceiver;
  castra::ui::TLaterBox* FFileBox;     // the periodic file's failures
  castra::ui::TLaterBox* FServiceBox;  // the service watch's failure
  std::unique_ptr<TPeriodicLogFile> FFile;
  QStringList FIncoming;  // lines read that the memo has not taken yet
  QTimer* FShowTimer;
  QElapsedTimer FLastShown;
  int FMemoCap = MaxMemoLines;
  QStringList FNotes;             // the console's notes for the next append
  bool FWriteFailing = false;     // the periodic file refused the last lines
  std::uint64_t FDropped = 0;     // lines given up that no file took
  std::uint64_t FDroppedRun = 0;  // of those, since the file last took lines
  QColor FLampColour = Qt::gray;
  bool FClosing = false;
  std::unique_ptr<kovel::TAppEventMsg> FSender;
  std::unique_ptr<platform::service::TServiceControl> FServices;
};

}  // namespace quillon
