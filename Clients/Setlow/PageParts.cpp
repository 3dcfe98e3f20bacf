/*
 * Builds the parts that the wizard's pages and entry dialogs share: picture, text, buttons,
 * layout, size and place. A page makes its content first, hands it to LayOutPage, and calls
 * SetUpPage last, because the size is taken from the finished layout.
 */
#include "Clients/Setlow/PageParts.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include "Clients/castra-svc/ServerConfigFile.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/ProgramStart.h"

namespace setlow {

QLabel* PagePicture(QWidget* Parent) {
  auto* l = new QLabel(Parent);
  l->setObjectName(QStringLiteral("Image1"));
  QIcon icon = QIcon::fromTheme(QStringLiteral("castra-setlow"),
                                Parent->style()->standardIcon(QStyle::SP_ComputerIcon));
  l->setPixmap(icon.pixmap(64, 64));
  l->setFixedSize(72, 72);
  l->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  return l;
}

QPlainTextEdit* PageText(const QStringList& Lines, QWidget* Parent) {
  auto* t = new QPlainTextEdit(Parent);
  t->setPlainText(Lines.join(QLatin1Char('\n')));
  t->setReadOnly(true);
  // Without focus the text is left out of the tab order.
  t->setFocusPolicy(Qt::NoFocus);
  t->setFrameShape(QFrame::NoFrame);
  return t;
}

QPushButton* PageButton(const char* Name, const QString& Text, QWidget* Parent) {
  auto* b = new QPushButton(Text, Parent);
  b->setObjectName(QString::fromLatin1(Name));
  b->setAutoDefault(false);
  return b;
}

// Installs the page's outer layout, so the page must not have one yet. The stretch pushes the
// buttons to the right, in list order.
void LayOutPage(QDialog* Page, QLayout* Content, const QList<QPushButton*>& Buttons, bool Picture) {
  auto* top = new QHBoxLayout;
  if (Picture) top->addWidget(PagePicture(Page), 0, Qt::AlignTop);
  top->addLayout(Content, 1);
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  for (QPushButton* b : Buttons) bottom->addWidget(b);
  auto* all = new QVBoxLayout(Page);
  all->addLayout(top, 1);
  all->addLayout(bottom);
}

QDialogButtonBox* OkCancelButtons(QDialog* Dialog) {
  auto* buttons = new QDialogButtonBox(Dialog);
  auto* ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("OKBtn"));
  ok->setDefault(true);
  buttons->addButton(QString::fromUtf8(castra::ui::CancelButtonText), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelBtn"));
  // Goes through the dialog's accept and so reaches an overridden done, which may refuse.
  QObject::connect(buttons, &QDialogButtonBox::accepted, Dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, Dialog, &QDialog::reject);
  return buttons;
}

void MaskPassword(QLineEdit* Edit) {
  Edit->setEchoMode(QLineEdit::Password);
  Edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));  // "*"
}

// QLineEdit cuts text at 32767 characters by default, which would shorten a longer setting when
// shown. The search also finds the line edits inside combo and number boxes.
void HoldWholeSettings(QWidget* Form) {
  for (QLineEdit* edit : Form->findChildren<QLineEdit*>()) edit->setMaxLength(static_cast<int>(castra::svc::ConfigFileCap));
}

void SetUpPage(QDialog* Page, const QString& Caption) {
  Page->setWindowTitle(Caption);
  // The font comes before the sizing because it changes the size hint.
  Page->setFont(castra::ui::UiFont());
  Page->adjustSize();
  // The page is never smaller than 560 x 360. The fixed size must be set before the move, which
  // centres by width and height.
  Page->setFixedSize(Page->sizeHint().expandedTo(QSize(560, 360)));
  if (QScreen* s = QGuiApplication::primaryScreen())
    Page->move(s->availableGeometry().center() - QPoint(Page->width() / 2, Page->height() / 2));
}

}  // namespace setlow
