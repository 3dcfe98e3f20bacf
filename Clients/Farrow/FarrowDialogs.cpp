/*
 * Builds Farrow's small fixed-size dialogs and the start-up splash. The login and password dialogs
 * share one OK/Cancel row, whose signals end in the dialog's accept or reject; the information
 * dialog shows two read-only texts and has an OK button alone. The login dialog just exposes its
 * fields for the caller to read, whereas the password dialog runs itself through Ask and checks
 * the entry in its own accept before it closes. The splash is driven from outside through
 * SetStatus.
 */
#include "Clients/Farrow/FarrowDialogs.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/ToolForm.h"
#include "Clients/common/ui/UserFields.h"
#include "platform/text/Cp932.h"

namespace farrow {

namespace {

// The connection to QDialog::accept still dispatches virtually, so OK in TPasswordDialog runs its
// override with the checks. The row has no parent at first; adding it to the dialog's layout gives
// it one, which then owns it.
QDialogButtonBox* OkCancel(QDialog* Dialog) {
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
  buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKBtn"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QString::fromUtf8(castra::ui::CancelButtonText));
  buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelBtn"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, Dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);
  return buttons;
}

QPlainTextEdit* Memo(const char* Name) {
  auto* memo = new QPlainTextEdit;
  memo->setObjectName(QLatin1String(Name));
  memo->setReadOnly(true);
  memo->setFont(castra::ui::FixedFont());
  memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  return memo;
}

}  // namespace

TLoginDialog::TLoginDialog(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("LoginDialog"));
  setWindowTitle(QStringLiteral("Hexley ﾕｰｻﾞｰ認証"));
  FHost = new QLineEdit;
  FHost->setObjectName(QStringLiteral("HostEdit"));
  FLoginName = new QLineEdit;
  FLoginName->setObjectName(QStringLiteral("LoginNameEdit"));
  FPassword = new QLineEdit;
  FPassword->setObjectName(QStringLiteral("PasswordEdit"));
  FPassword->setEchoMode(QLineEdit::Password);
  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("ホスト名："), FHost);
  form->addRow(QStringLiteral("ユーザー名："), FLoginName);
  form->addRow(QStringLiteral("パスワード："), FPassword);
  auto* column = new QVBoxLayout(this);
  column->addLayout(form);
  column->addWidget(OkCancel(this));
  setTabOrder(FHost, FLoginName);
  setTabOrder(FLoginName, FPassword);
  // The height comes from sizeHint, so this has to follow the filling of the layout.
  setFixedSize(340, sizeHint().height());
  // The host is usually right: the login name is what is typed first.
  FLoginName->setFocus();
}

TServerInfoDialog::TServerInfoDialog(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("ServerInfoDialog"));
  FServer = Memo("ServerMemo");
  FLogin = Memo("LoginMemo");
  auto* ok = new QPushButton(QStringLiteral("OK"));
  ok->setObjectName(QStringLiteral("OKBtn"));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FServer);
  column->addWidget(FLogin);
  column->addWidget(ok, 0, Qt::AlignRight);
  setFixedSize(560, 420);
}

void TServerInfoDialog::SetLines(const QStringList& Server, const QStringList& Login) {
  FServer->setPlainText(Server.join(QLatin1Char('\n')));
  FLogin->setPlainText(Login.join(QLatin1Char('\n')));
}

// Splits the shown text again rather than returning the list that was set: an empty list comes
// back as one empty string, and an entry with a line break in it as two lines.
QStringList TServerInfoDialog::ServerLines() const { return FServer->toPlainText().split(QLatin1Char('\n')); }
QStringList TServerInfoDialog::LoginLines() const { return FLogin->toPlainText().split(QLatin1Char('\n')); }

TPasswordDialog::TPasswordDialog(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("PasswordDialog"));
  FLabel = new QLabel;
  FField = new QLineEdit;
  FField->setObjectName(QStringLiteral("PasswordField"));
  FField->setEchoMode(QLineEdit::Password);
  FLabel->setBuddy(FField);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FLabel);
  column->addWidget(FField);
  column->addWidget(OkCancel(this));
  setFixedSize(360, sizeHint().height());
}

// Kind is stored before exec because accept reads it while the dialog is open. The field is
// cleared on each call, so an earlier password never reappears. On Cancel, Entry keeps the value
// the caller gave it; on OK it receives the text that accept has just let through.
bool TPasswordDialog::Ask(const QString& Caption, const QString& Label, QString& Entry, TEntry Kind) {
  FKind = Kind;
  setWindowTitle(Caption);
  FLabel->setText(Label);
  FField->clear();
  FField->setFocus();
  castra::ui::CentreOnScreen(this);
  if (exec() != QDialog::Accepted) return false;
  Entry = FField->text();
  return true;
}

// The condition groups as New ? A : (B || C): a new password goes through RefuseNewUserPassword
// alone, the current one through the CP932 check and then, if that did not refuse it, the length
// check. On a refusal QDialog::accept is not reached, so the exec in Ask goes on and the user can
// correct the entry.
void TPasswordDialog::accept() {
  const QString field = QStringLiteral("パスワード");
  const QString entry = FField->text();
  // A new password is held to the rule of every password that is set; the
  // current one is checked against the stored one as it is given.
  if (FKind == TEntry::New ? castra::ui::RefuseNewUserPassword(this, field, entry)
                           : castra::ui::RefuseOutsideCp932(this, field, entry, QString(),
                                                            platform::TLookAlikes::AsWindows) ||
                                 castra::ui::RefuseLongUserPassword(this, field, entry)) {
    FField->setFocus();
    return;
  }
  QDialog::accept();
}

TSplashForm::TSplashForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("SplashForm"));
  setWindowTitle(QStringLiteral("初期化中...."));
  FLabel = new QLabel(QStringLiteral("Farrow 起動中....."));
  FLabel->setObjectName(QStringLiteral("SplashLabel"));
  QFont big = FLabel->font();
  big.setPointSize(big.pointSize() + 5);
  FLabel->setFont(big);
  FLabel->setAlignment(Qt::AlignCenter);
  FStatus = new QLabel;
  FStatus->setObjectName(QStringLiteral("SplashStatus"));
  FStatus->setFrameShape(QFrame::StyledPanel);
  FStatus->setFrameShadow(QFrame::Sunken);
  auto* column = new QVBoxLayout(this);
  column->addWidget(FLabel, 1);
  column->addWidget(FStatus);
  setFixedSize(360, 140);
}

void TSplashForm::SetStatus(const QString& Text) {
  FStatus->setText(Text);
  // Paints at once instead of waiting for the event loop, so the new status is visible even if the
  // caller goes straight on with work that blocks this thread.
  FStatus->repaint();
}

QString TSplashForm::Status() const { return FStatus->text(); }
QString TSplashForm::Label() const { return FLabel->text(); }

// Counts CP932 bytes, not characters, since a full-width character takes two: "ホスト名" is 8 bytes
// and gets 22 spaces. The test before the subtraction keeps the unsigned difference from wrapping;
// a label of 30 bytes or more comes back unpadded and uncut.
QString PaddedLabel(const QString& Label) {
  const std::size_t bytes = platform::Utf8ToCp932(Label.toStdString()).size();
  return Label + QString(static_cast<int>(bytes < 30 ? 30 - bytes : 0), QLatin1Char(' '));
}

}  // namespace farrow
