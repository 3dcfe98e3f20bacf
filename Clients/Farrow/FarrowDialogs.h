// Farrow's dialogs: the login, the server and login information, the
// password entry and the list of peer servers allowed to call this server
// (the master HostsEquiv). Each is fixed in size and shows centred on the
// screen; Enter is OK, Esc Cancel.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace farrow {

class TLoginDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TLoginDialog(QWidget* Parent = nullptr);
  QLineEdit* Host() const { return FHost; }
  QLineEdit* LoginName() const { return FLoginName; }
  QLineEdit* Password() const { return FPassword; }

 private:
  QLineEdit* FHost;
  QLineEdit* FLoginName;
  QLineEdit* FPassword;
};

class TServerInfoDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TServerInfoDialog(QWidget* Parent = nullptr);
  void SetLines(const QStringList& Server, const QStringList& Login);
  QStringList ServerLines() const;
  QStringList LoginLines() const;

 private:
  QPlainTextEdit* FServer;
  QPlainTextEdit* FLogin;
};

// One password entry: a label and a masked field, whose entry is taken
// whole or refused (castra::ui::RefuseLongUserPassword; a new password
// also castra::ui::RefuseNewUserPassword).
class TPasswordDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TPasswordDialog(QWidget* Parent = nullptr);
  // What the entry is for: the current password, checked against the
  // stored one and taken as typed, or a new one to be set.
  enum class TEntry { Current, New };
  // Shows the dialog with Caption and Label, the field cleared; the entry,
  // or false when cancelled.
  bool Ask(const QString& Caption, const QString& Label, QString& Entry, TEntry Kind);
  QLineEdit* Field() const { return FField; }
  // OK: an entry with characters CP932 cannot hold (the request carries
  // it in CP932), or longer than the stored form of a password allows, is
  // refused with a box and the dialog stays; so is a new password with a
  // control character in it (castra::ui::RefuseNewUserPassword).
  void accept() override;

 private:
  QLabel* FLabel;
  QLineEdit* FField;
  TEntry FKind = TEntry::Current;
};

// The start-up splash: shown from the login until the main form stands,
// with the step under way in its status line.
class TSplashForm : public QDialog {
  Q_OBJECT

 public:
  explicit TSplashForm(QWidget* Parent = nullptr);
  void SetStatus(const QString& Text);
  QString Status() const;
  QString Label() const;

 private:
  QLabel* FLabel;
  QLabel* FStatus;
};

// Label: "" is a value that padding makes 30 bytes of Shift_JIS text wide,
// as the information dialog lines up its labels.
QString PaddedLabel(const QString& Label);

}  // namespace farrow
