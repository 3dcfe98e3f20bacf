// The wizard's first page: what the wizard does, the server service's
// state, and its start and stop. Next is offered only while the service
// runs; the state is read on opening and every 2 s.
#pragma once

#include <QDialog>

class QPushButton;
class QTimer;

namespace castra::ui {
class TLaterBox;
}

namespace platform::service {
class TServiceControl;
}

namespace setlow {

class TWelcomeForm : public QDialog {
  Q_OBJECT

 public:
  TWelcomeForm(platform::service::TServiceControl& Services, QWidget* Parent = nullptr);

  // The poll's tick: reads the state and sets the buttons. A service that
  // is not installed, or a state that cannot be read, ends the program
  // after its box, which opens once the tick has returned.
  void RefreshServiceState();
  void reject() override;

  void ServerStartBtnClick();
  void ServerStopBtnClick();

 private:
  platform::service::TServiceControl& FServices;
  QPushButton* GoButton;
  QPushButton* AbortButton;
  QPushButton* ServerStopBtn;
  QPushButton* ServerStartBtn;
  QTimer* Timer1;
  castra::ui::TLaterBox* FEndBox;  // the box after which the page ends
};

}  // namespace setlow
