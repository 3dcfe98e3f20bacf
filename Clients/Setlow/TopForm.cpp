/*
 * Builds the closing page from a list of text lines chosen by the account state, with one button
 * that accepts the dialog.
 */
#include "Clients/Setlow/TopForm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Clients/Setlow/PageParts.h"

namespace setlow {

TTopForm::TTopForm(TAdminAccount Account, QWidget* Parent) : QDialog(Parent) {
  setObjectName(QStringLiteral("TopForm"));
  QStringList lines = {QString(), QStringLiteral("** Tarnwell Hexleyの設定 **"), QString()};
  // Only NotKnown gets the cautious text; every other TAdminAccount value is told that the
  // administrator is registered, so a value added to the enum would be too.
  if (Account == TAdminAccount::NotKnown) {
    lines << QStringLiteral("サーバーの設定が完了しました。")
          << QStringLiteral("管理者アカウントが登録されているかどうかは確認できませんでした。")
          << QStringLiteral("サーバーが動作していることを確かめてから、サーバー設定プログラムをもう一度起動し、"
                            "管理者アカウントを確認してください。");
  } else {
    lines << QStringLiteral("サーバーの設定と管理者アカウントの登録が完了しました。");
  }
  lines << QString() << QStringLiteral("[完了] ボタンを押してください。 ");
  auto* text = PageText(lines, this);
  text->setObjectName(QStringLiteral("FinishText"));
  auto* finish = PageButton("FinishButton", QStringLiteral("完了"), this);
  finish->setDefault(true);
  auto* content = new QVBoxLayout;
  content->addWidget(text);
  LayOutPage(this, content, {finish});
  SetUpPage(this, QStringLiteral("設定完了"));
  connect(finish, &QPushButton::clicked, this, &QDialog::accept);
  // Focus goes to the button rather than the text, so the keyboard can close the page straight
  // away.
  finish->setFocus();
}

}  // namespace setlow
