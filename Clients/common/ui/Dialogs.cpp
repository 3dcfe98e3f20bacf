#include "Clients/common/ui/Dialogs.h"

#include <algorithm>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

#include <utility>
#include <vector>

namespace castra::ui {

namespace {

TQtDialogs g_real;
TDialogs* g_dialogs = nullptr;

const QString kOk = QStringLiteral("OK");
const QString kCancel = QStringLiteral("キャンセル");

struct TButton {
  TAnswer Answer;
  const char* Text;
  const char* Name;
};

// The buttons of a kind, first (Enter) to last as they stand in the box,
// and the Esc answer.
std::pair<std::vector<TButton>, TAnswer> ButtonsOf(TBoxKind Kind) {
  const TButton ok{TAnswer::Ok, "OK", "OKBtn"};
  const TButton cancel{TAnswer::Cancel, "キャンセル", "CancelBtn"};
  const TButton yes{TAnswer::Yes, "はい", "YesBtn"};
  const TButton no{TAnswer::No, "いいえ", "NoBtn"};
  const TButton abort{TAnswer::Abort, "中止", "AbortBtn"};
  switch (Kind) {
    case TBoxKind::Error:
      return {{abort}, TAnswer::Abort};
    case TBoxKind::Stop:
    case TBoxKind::Info:
    case TBoxKind::Warning:
      return {{ok}, TAnswer::Ok};
    case TBoxKind::Confirm:
    case TBoxKind::WarningConfirm:
      return {{ok, cancel}, TAnswer::Cancel};
    case TBoxKind::WarningYesNo:
      return {{yes, no}, TAnswer::No};
    case TBoxKind::Removal:
      return {{yes, no, {TAnswer::NoToAll, "すべていいえ", "NoToAllBtn"},
               {TAnswer::YesToAll, "すべてはい", "YesToAllBtn"}},
              TAnswer::NoToAll};
    case TBoxKind::Choice:
      return {{yes, no, abort}, TAnswer::Abort};
  }
  return {{}, TAnswer::Cancel};
}

QMessageBox::Icon IconOf(TBoxKind Kind) {
  switch (Kind) {
    case TBoxKind::Error:
    case TBoxKind::Stop:
      return QMessageBox::Critical;
    case TBoxKind::Info:
      return QMessageBox::Information;
    case TBoxKind::Confirm:
    case TBoxKind::Choice:
      return QMessageBox::Question;
    case TBoxKind::Warning:
    case TBoxKind::WarningConfirm:
    case TBoxKind::WarningYesNo:
    case TBoxKind::Removal:
      return QMessageBox::Warning;
  }
  return QMessageBox::NoIcon;
}

void AppendDialogLog(TBoxKind Kind, const QString& Text) {
  const QString path = qEnvironmentVariable("CASTRA_DIALOG_LOG");
  if (path.isEmpty()) return;
  QFile f(path);
  if (!f.open(QIODevice::Append | QIODevice::Text)) return;
  QString line = QString::fromLatin1(BoxKindName(Kind)) + QLatin1Char('\t') + Text;
  line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  f.write((line + QLatin1Char('\n')).toUtf8());
}

QFileDialog* MakeFileDialog(QWidget* Parent, const TFileDialogSpec& Spec) {
  auto* d = new QFileDialog(Parent, Spec.Title, Spec.Folder);
  d->setObjectName(QStringLiteral("FileDialog"));
  // Qt's own dialog looks and behaves the same on every desktop.
  d->setOption(QFileDialog::DontUseNativeDialog);
  const QStringList filters = QtNameFilters(Spec.Filter);
  if (!filters.isEmpty()) d->setNameFilters(filters);
  d->setDefaultSuffix(Spec.DefaultExtension);
  if (!Spec.FileName.isEmpty()) d->selectFile(Spec.FileName);
  d->setLabelText(QFileDialog::Reject, kCancel);
  return d;
}

QString RunFileDialog(QFileDialog* Dialog) {
  QString chosen;
  if (Dialog->exec() == QDialog::Accepted && !Dialog->selectedFiles().isEmpty()) {
    chosen = Dialog->selectedFiles().first();
  }
  delete Dialog;
  return chosen;
}

}  // namespace

const char* BoxKindName(TBoxKind Kind) {
  switch (Kind) {
    case TBoxKind::Error: return "Error";
    case TBoxKind::Stop: return "Stop";
    case TBoxKind::Info: return "Info";
    case TBoxKind::Warning: return "Warning";
    case TBoxKind::Confirm: return "Confirm";
    case TBoxKind::WarningConfirm: return "WarningConfirm";
    case TBoxKind::WarningYesNo: return "WarningYesNo";
    case TBoxKind::Removal: return "Removal";
    case TBoxKind::Choice: return "Choice";
  }
  return "?";
}

TDialogs& Dialogs() { return g_dialogs != nullptr ? *g_dialogs : g_real; }

void SetDialogs(TDialogs* Replacement) { g_dialogs = Replacement; }

QStringList QtNameFilters(const QString& Filter) {
  QStringList out;
  const QStringList parts = Filter.split(QLatin1Char('|'));
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString label = parts[i];
    // The label's own "(patterns)" is replaced by the patterns Qt reads.
    label.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      patterns << (p.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*") : p.trimmed());
    }
    out << label.trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
               QLatin1Char(')');
  }
  return out;
}

TAnswer TQtDialogs::MessageBox(QWidget* Parent, TBoxKind Kind, const QString& Text) {
  AppendDialogLog(Kind, Text);
  QMessageBox box(IconOf(Kind), QCoreApplication::applicationName(), Text, QMessageBox::NoButton,
                  Parent);
  box.setObjectName(QStringLiteral("MessageBox"));
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto [buttons, escAnswer] = ButtonsOf(Kind);
  std::vector<std::pair<QPushButton*, TAnswer>> made;
  for (const TButton& b : buttons) {
    // One role for every button: the box then keeps them in the order they
    // were added. With their own roles (accept, reject, yes, no) the
    // desktop's button layout would reorder them, so that the screen order
    // no longer matched the order the users read about.
    QPushButton* btn = box.addButton(QString::fromUtf8(b.Text), QMessageBox::ActionRole);
    btn->setObjectName(QString::fromLatin1(b.Name));
    made.emplace_back(btn, b.Answer);
    if (b.Answer == escAnswer) box.setEscapeButton(btn);
  }
  box.setDefaultButton(made.front().first);
  made.front().first->setFocus();
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [btn, answer] : made) {
    if (btn == clicked) return answer;
  }
  return escAnswer;
}

bool TQtDialogs::InputBox(QWidget* Parent, const QString& Title, const QString& Prompt,
                          QString& Value) {
  QInputDialog d(Parent);
  d.setObjectName(QStringLiteral("InputBox"));
  d.setWindowTitle(Title);
  d.setLabelText(Prompt);
  d.setTextValue(Value);
  d.setOkButtonText(kOk);
  d.setCancelButtonText(kCancel);
  // Wide enough for its caption, which often carries the question, and
  // for the frame's buttons beside it.
  // (its layout sets the box's own minimum, so the edit field is widened).
  if (auto* edit = d.findChild<QLineEdit*>())
    edit->setMinimumWidth(std::max(280, d.fontMetrics().horizontalAdvance(Title) + 120));
  if (d.exec() != QDialog::Accepted) return false;
  Value = d.textValue();
  return true;
}

QString TQtDialogs::SaveFileName(QWidget* Parent, const TFileDialogSpec& Spec) {
  QFileDialog* d = MakeFileDialog(Parent, Spec);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  d->setLabelText(QFileDialog::Accept, QStringLiteral("保存"));
  return RunFileDialog(d);
}

QString TQtDialogs::OpenFileName(QWidget* Parent, const TFileDialogSpec& Spec) {
  QFileDialog* d = MakeFileDialog(Parent, Spec);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  d->setFileMode(QFileDialog::ExistingFile);
  d->setLabelText(QFileDialog::Accept, QStringLiteral("開く"));
  return RunFileDialog(d);
}

}  // namespace castra::ui
