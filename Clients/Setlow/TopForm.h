// The wizard's last page: the set-up is done; "完了" ends the program.
#pragma once

#include <QDialog>

namespace setlow {

class TTopForm : public QDialog {
  Q_OBJECT

 public:
  explicit TTopForm(QWidget* Parent = nullptr);
};

}  // namespace setlow
