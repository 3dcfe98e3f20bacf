// The start of every client program: the Japanese fonts, Qt's own texts in
// Japanese (the file dialogs, the standard buttons), the date and time
// formats, the caption with the program's own version, the event sender
// under the program's module name and, for the programs that have one, the
// single-instance rule.
//
// The fonts are named explicitly ("Noto Sans CJK JP", and "Noto Sans Mono
// CJK JP" where a fixed-pitch font is wanted) so that kanji take their
// Japanese forms whatever the locale says.
#pragma once

#include <QFont>
#include <QString>

#include "Clients/common/ui/QtThreads.h"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QApplication;
class QDateTime;
class QLocale;
class QTranslator;
class QWidget;

namespace kovel {
class TAppEventMsg;
}

namespace castra::ui {

class TSingleInstance;

inline constexpr const char* UiFontFamily = "Noto Sans CJK JP";
inline constexpr const char* FixedFontFamily = "Noto Sans Mono CJK JP";
inline constexpr int UiFontPointSize = 9;

// "yyyy/mm/dd" and "hh:nn:ss", as the programs show dates and times.
inline constexpr const char* DateFormat = "yyyy/MM/dd";
inline constexpr const char* TimeFormat = "hh:mm:ss";
// Date and time joined by one blank.
QString DateTimeText(const QDateTime& When);

// Qt's translation catalogues the programs load ("qtbase_ja": the texts of
// Qt's own dialogs and standard buttons). They come from Debian's
// qt6-translations-l10n.
inline constexpr const char* QtCatalogue = "qtbase_ja";

// The program's proportional and fixed-pitch fonts.
QFont UiFont();
QFont FixedFont();

// The version mark of the running program's own file ("a.b.c.d", "" when
// it carries none).
QString ProgramVersion();
// Head + the program's version + ")": "ProbeTool ver1.0.0.1)".
QString VersionCaption(const QString& Head);


struct TProgramInfo {
  // The application title: the single-instance name and the boxes' caption.
  QString Title;
  // The module name of the program's event lines; empty for the programs
  // that send none.
  std::string Module;
  bool SingleInstance = false;
  // Without the rule: still listens on the title's socket while no other
  // instance does, so that the tool bar client can raise and close it.
  bool Reachable = false;
};

// One per program, made right after the QApplication.
class TClientProgram {
 public:
  explicit TClientProgram(TProgramInfo Info);
  ~TClientProgram();
  TClientProgram(const TClientProgram&) = delete;
  TClientProgram& operator=(const TClientProgram&) = delete;

  // Fonts, the transport secrets of the environment, the event sender,
  // Qt's Japanese texts, formats, the single-instance check and the
  // threads Qt makes for itself and waits for (QtThreads.h): those the
  // QApplication made and the machine refused asked for again, the X
  // connection's reader looked at, Qt's D-Bus thread made (and the
  // accessibility bridge that asks for it), the threads of Qt's painting
  // made and kept. False when the program must end at once: another
  // instance runs (and was brought forward), a setting was refused, or a
  // thread without which no window answers could not be made (logged:
  // no box could show).
  bool Start();
  // The exit status of a program whose Start() said to end: 0 when
  // another instance runs and was brought forward (a second start is no
  // failure), 1 when a setting was refused, a thread could not be made or
  // the other instance did not answer. Every program ends with it: "if
  // (!program.Start()) return program.StartExitCode();".
  int StartExitCode() const { return FStartExitCode; }
  // A start that goes on past Start() and ends for want of what the
  // program needs (a tool without its checked session) sets the status it
  // ends with here: "if (!form.FormCreate(args)) return
  // program.StartExitCode();".
  void EndStart(int ExitCode) { FStartExitCode = ExitCode; }

  // The window that "raise" and "close" act on.
  void SetMainWindow(QWidget* Window);

  const TProgramInfo& Info() const { return FInfo; }
  // One event line under the program's module name (level 0, action 0).
  void Log(std::string_view Text) const;

  // The running program; nullptr before one is made.
  static TClientProgram* Current();

 private:
  void LoadQtTranslations();
  // The threads Qt makes for itself and waits for, made now (QtThreads.h);
  // what could not be made, "" when the program can go on.
  std::string KeepQtThreads() const;
  // The name the program's start-up lines go under.
  std::string LogName() const;

  TProgramInfo FInfo;
  std::vector<std::unique_ptr<QTranslator>> FTranslators;
  std::unique_ptr<QLocale> FLocaleBefore;
  std::unique_ptr<kovel::TAppEventMsg> FSender;
  std::unique_ptr<TSingleInstance> FInstance;
  int FStartExitCode = 0;
};

}  // namespace castra::ui
