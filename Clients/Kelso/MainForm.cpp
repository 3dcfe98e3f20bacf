/*
 * Shows the machine report in a fixed window and saves it as a text file. The report is taken
 * once, while the window is built, and the memo then holds the only copy: saving reads the lines
 * back from it. Buttons and shortcuts share the same handlers.
 */
#include "Clients/Kelso/MainForm.h"

#include <QKeySequence>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QShortcut>

#include "Clients/Kelso/KelsoReport.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"

namespace kelso {

TMainForm::TMainForm(QWidget* Parent) : QWidget(Parent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QStringLiteral("Kelso"));
  // A dialog border: the client area keeps its designed size, and the
  // frame offers only the close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint);
  // The layout is absolute, so size and geometries change together: the right button ends at 292 +
  // 75 = 367, leaving 6 of the 373.
  setFixedSize(373, 163);

  Memo1 = new QPlainTextEdit(this);
  Memo1->setObjectName(QStringLiteral("Memo1"));
  Memo1->setReadOnly(true);
  Memo1->setFont(castra::ui::FixedFont());
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  Memo1->setGeometry(0, 0, 373, 124);

  Button1 = new QPushButton(QStringLiteral("名前を付けて保存..."), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(142, 131, 144, 26);
  connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);

  Button2 = new QPushButton(QStringLiteral("終了"), this);
  Button2->setObjectName(QStringLiteral("Button2"));
  Button2->setGeometry(292, 131, 75, 26);
  connect(Button2, &QPushButton::clicked, this, &TMainForm::Button2Click);

  auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
  connect(save, &QShortcut::activated, this, &TMainForm::Button1Click);
  // A plain QWidget, unlike QDialog, does not close on Escape by itself.
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &TMainForm::Button2Click);

  // Comes last because it fills Memo1, which must exist by then.
  FormCreate();
}

void TMainForm::FormCreate() {
  Memo1->clear();
  Memo1->setPlainText(MachineReport().join(QLatin1Char('\n')));
}

QStringList TMainForm::MemoLines() const {
  // An empty memo still gives one empty line, since split keeps empty parts.
  return Memo1->toPlainText().split(QLatin1Char('\n'));
}

void TMainForm::Button1Click() {
  castra::ui::TFileDialogSpec spec;
  spec.Title = QStringLiteral("名前を付けて保存");
  spec.FileName = QStringLiteral("cpuinfo.txt");
  spec.Filter = QStringLiteral("テキストファイル (*.txt)|*.txt|全てのファイル (*.*)|*.*");
  spec.DefaultExtension = QStringLiteral("txt");
  const QString path = castra::ui::Dialogs().SaveFileName(this, spec);
  // An empty path ends the save without a box.
  if (path.isEmpty()) return;
  const QString error = SaveLines(path, MemoLines());
  if (!error.isEmpty()) {
    castra::ui::Dialogs().MessageBox(this, castra::ui::TBoxKind::Stop,
                                     QStringLiteral("ファイルを保存できません。\n") + path +
                                         QStringLiteral("\n") + error);
  }
}

void TMainForm::Button2Click() { close(); }

QString SaveLines(const QString& Path, const QStringList& Lines) {
  // QSaveFile writes to a temporary file, so a file already at Path keeps its content until commit
  // succeeds.
  QSaveFile f(Path);
  if (!f.open(QIODevice::WriteOnly)) return f.errorString();
  // Each line gets CR LF, the last one too. Write results are not checked here because QSaveFile
  // remembers a write error and commit then fails.
  for (const QString& line : Lines) f.write((line + QStringLiteral("\r\n")).toUtf8());
  if (!f.commit()) return f.errorString();
  return QString();
}

}  // namespace kelso
