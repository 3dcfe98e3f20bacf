#include "Clients/Setlow/TopForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Clients/Setlow/PageParts.h"

namespace setlow {

TTopForm::TTopForm(QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("TopForm"));
  auto* text = PageText({QString(), QStringLiteral("** Tarnwell Hexleyの設定 **"), QString(),
                         QStringLiteral("サーバーの設定と管理者アカウントの登録が完了しました。"), QString(),
                         QStringLiteral("[完了] ボタンを押してください。 ")},
                        this);
  auto* finish = PageButton("FinishButton", QStringLiteral("完了"), this);
  finish->setDefault(true);
  auto* content = new QVBoxLayout;
  content->addWidget(text);
  LayOutPage(this, content, {finish});
  SetUpPage(this, QStringLiteral("設定完了"));
  connect(finish, &QPushButton::clicked, this, &QDialog::accept);
  finish->setFocus();
}

}  // namespace setlow
