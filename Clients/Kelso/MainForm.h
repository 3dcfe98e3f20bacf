// Kelso's one window: the machine report in a read-only memo, "save as"
// and "close". Ctrl+S saves, Esc closes.
#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;

namespace kelso {

class TMainForm : public QWidget {
  Q_OBJECT

 public:
  explicit TMainForm(QWidget* Parent = nullptr);

  // The memo's lines.
  QStringList MemoLines() const;

  void Button1Click();  // save as
  void Button2Click();  // close

 private:
  void FormCreate();

  QPlainTextEdit* Memo1;
  QPushButton* Button1;
  QPushButton* Button2;
};

// Writes every line followed by CR LF into Path, replacing the file whole;
// "" on success, else the error text.
QString SaveLines(const QString& Path, const QStringList& Lines);

}  // namespace kelso
