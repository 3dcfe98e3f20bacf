#include "Clients/common/ui/Dialogs.h"

#include <algorithm>

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>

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
    case TBoxKind::InfoChoice:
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
    case TBoxKind::InfoChoice:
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

// The screen a box shows on: its parent's, else the primary one.
QRect BoxArea(QWidget* Parent) {
  QScreen* screen = Parent != nullptr && Parent->screen() != nullptr ? Parent->screen()
                                                                      : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

}  // namespace

QString BreakAtBlanks(const QString& Text, const QFontMetrics& Metrics, int Width) {
  QStringList lines;
  for (const QString& paragraph : Text.split(QLatin1Char('\n'))) {
    if (Metrics.horizontalAdvance(paragraph) <= Width) {
      lines << paragraph;
      continue;
    }
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '))) {
      const QString longer = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
      if (!line.isEmpty() && Metrics.horizontalAdvance(longer) > Width) {
        lines << line;
        line = word;
      } else {
        line = longer;
      }
    }
    lines << line;
  }
  return lines.join(QLatin1Char('\n'));
}

int CaptionWidth(const QString& Caption, const QFont& Font) {
  // The window manager draws the caption in a bold face of its own, with
  // its icon and buttons beside it: measured bold, a quarter to spare,
  // and room for four buttons.
  QFont bold = Font;
  bold.setBold(true);
  return QFontMetrics(bold).horizontalAdvance(Caption) * 5 / 4 + 4 * 24 + 32;
}

namespace {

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
    case TBoxKind::InfoChoice: return "InfoChoice";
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
  // The box wraps a text wider than half the screen (at most 500 pixels)
  // wherever it likes, inside a Japanese word too. Lines are broken here
  // instead, at the text's own blanks, narrow enough that it never has to.
  // A line with no blank to break at is left to the box.
  const int soft = std::min(BoxArea(Parent).width() / 2, 500);
  const int icon = box.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &box);
  box.setText(BreakAtBlanks(Text, box.fontMetrics(), soft - icon - 80));
  // Wide enough for its caption, which the window manager would cut.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(CaptionWidth(box.windowTitle(), box.font()), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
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
