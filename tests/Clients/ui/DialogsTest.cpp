// The real boxes: the buttons of each kind, Enter and Esc, selectable
// texts, the dialog log; and the filter conversion of the file dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "Clients/common/ui/Dialogs.h"

using castra::ui::TAnswer;
using castra::ui::TBoxKind;

namespace {

// Runs Act on the box as soon as it is the active modal window.
void WhenBoxShows(std::function<void(QWidget*)> Act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, Act] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    Act(box);
  });
  timer->start();
}

struct BoxCase {
  TBoxKind Kind;
  QStringList Buttons;  // object names, Enter's first
  const char* Press;    // a button's object name, or "Return" / "Escape"
  TAnswer Expected;
};

}  // namespace

TEST(Dialogs, EachKindHasItsButtonsAndAnswersEnterEscAndClicks) {
  const QStringList removal = {"YesBtn", "NoBtn", "NoToAllBtn", "YesToAllBtn"};
  const BoxCase cases[] = {
      {TBoxKind::Error, {"AbortBtn"}, "Return", TAnswer::Abort},
      {TBoxKind::Error, {"AbortBtn"}, "Escape", TAnswer::Abort},
      {TBoxKind::Stop, {"OKBtn"}, "Return", TAnswer::Ok},
      {TBoxKind::Stop, {"OKBtn"}, "Escape", TAnswer::Ok},
      {TBoxKind::Info, {"OKBtn"}, "Escape", TAnswer::Ok},
      {TBoxKind::Warning, {"OKBtn"}, "Return", TAnswer::Ok},
      {TBoxKind::Warning, {"OKBtn"}, "Escape", TAnswer::Ok},
      {TBoxKind::Confirm, {"OKBtn", "CancelBtn"}, "Return", TAnswer::Ok},
      {TBoxKind::Confirm, {"OKBtn", "CancelBtn"}, "Escape", TAnswer::Cancel},
      {TBoxKind::Confirm, {"OKBtn", "CancelBtn"}, "CancelBtn", TAnswer::Cancel},
      {TBoxKind::Removal, removal, "Return", TAnswer::Yes},
      {TBoxKind::Removal, removal, "Escape", TAnswer::NoToAll},
      {TBoxKind::Removal, removal, "NoBtn", TAnswer::No},
      {TBoxKind::Removal, removal, "YesToAllBtn", TAnswer::YesToAll},
      {TBoxKind::Removal, removal, "NoToAllBtn", TAnswer::NoToAll},
      {TBoxKind::Choice, {"YesBtn", "NoBtn", "AbortBtn"}, "Return", TAnswer::Yes},
      {TBoxKind::Choice, {"YesBtn", "NoBtn", "AbortBtn"}, "Escape", TAnswer::Abort},
      {TBoxKind::Choice, {"YesBtn", "NoBtn", "AbortBtn"}, "NoBtn", TAnswer::No},
  };
  castra::ui::TQtDialogs dialogs;
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(std::string(castra::ui::BoxKindName(c.Kind)) + " " + c.Press);
    QStringList seen;
    bool selectable = false;
    WhenBoxShows([&](QWidget* box) {
      for (QPushButton* b : box->findChildren<QPushButton*>()) seen << b->objectName();
      for (QLabel* l : box->findChildren<QLabel*>()) {
        if (l->text() == "装置の状態\n二行目") {
          selectable = (l->textInteractionFlags() & Qt::TextSelectableByMouse) &&
                       (l->textInteractionFlags() & Qt::TextSelectableByKeyboard);
        }
      }
      const QString press = QString::fromLatin1(c.Press);
      if (press == "Return" || press == "Escape") {
        // Keys go where the user's would: to the focused widget.
        QWidget* target = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : box;
        QTest::keyClick(target, press == "Return" ? Qt::Key_Return : Qt::Key_Escape);
      } else {
        QTest::mouseClick(box->findChild<QPushButton*>(press), Qt::LeftButton);
      }
    });
    EXPECT_EQ(dialogs.MessageBox(nullptr, c.Kind, "装置の状態\n二行目"), c.Expected);
    seen.sort();
    QStringList expected = c.Buttons;
    expected.sort();
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(selectable);
  }
}

TEST(Dialogs, TheDialogLogHoldsEachBoxOnOneLine) {
  QTemporaryDir dir;
  const QString log = dir.filePath("boxes.log");
  qputenv("CASTRA_DIALOG_LOG", log.toLocal8Bit());
  castra::ui::TQtDialogs dialogs;
  WhenBoxShows([](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
  dialogs.MessageBox(nullptr, TBoxKind::Stop, "一行目\n二行目 (App-Place-001)");
  WhenBoxShows([](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); });
  dialogs.MessageBox(nullptr, TBoxKind::Confirm, "終了します。");
  qunsetenv("CASTRA_DIALOG_LOG");
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(f.readAll()),
            "Stop\t一行目\\n二行目 (App-Place-001)\nConfirm\t終了します。\n");
}

TEST(Dialogs, ScriptedReplacementTakesEveryBox) {
  struct Recorder : castra::ui::TDialogs {
    QStringList Texts;
    TAnswer MessageBox(QWidget*, TBoxKind, const QString& Text) override {
      Texts << Text;
      return TAnswer::Cancel;
    }
    bool InputBox(QWidget*, const QString&, const QString&, QString&) override { return false; }
    QString SaveFileName(QWidget*, const castra::ui::TFileDialogSpec&) override { return "x"; }
    QString OpenFileName(QWidget*, const castra::ui::TFileDialogSpec&) override { return "y"; }
  } recorder;
  castra::ui::SetDialogs(&recorder);
  EXPECT_EQ(castra::ui::Dialogs().MessageBox(nullptr, TBoxKind::Confirm, "q"), TAnswer::Cancel);
  EXPECT_EQ(castra::ui::Dialogs().SaveFileName(nullptr, {}), "x");
  castra::ui::SetDialogs(nullptr);
  EXPECT_EQ(recorder.Texts, QStringList{"q"});
  EXPECT_NE(&castra::ui::Dialogs(), static_cast<castra::ui::TDialogs*>(&recorder));
}

TEST(Dialogs, FileFiltersBecomeQtNameFilters) {
  struct Case {
    QString Filter;
    QStringList Expected;
  };
  const Case cases[] = {
      {"テキストファイル (*.txt)|*.txt|全てのファイル (*.*)|*.*",
       {"テキストファイル (*.txt)", "全てのファイル (*)"}},
      {"スクリプト|*.lua;*.txt", {"スクリプト (*.lua *.txt)"}},
      {"", {}},
      {"半端な項目", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(castra::ui::QtNameFilters(c.Filter), c.Expected) << c.Filter.toStdString();
  }
}
