// The real boxes: the buttons of each kind in their order on screen, the
// icon, Enter and Esc, selectable texts, the dialog log; and the filter
// conversion of the file dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>

#include "Clients/common/ui/Cp932Field.h"
#include "Clients/common/ui/Dialogs.h"
#include "Clients/common/ui/FetchWindow.h"
#include "Clients/common/ui/ProgramStart.h"
#include "Clients/common/ui/RequestRunner.h"
#include "kovel/KOVELCancel.h"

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

// Runs Act on the first visible modal window other than Not; a Context
// given ends the wait when it goes.
void WhenModalShows(const QWidget* Not, std::function<void(QWidget*)> Act, QObject* Context = nullptr) {
  auto* timer = new QTimer(Context);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, Not, Act] {
    QWidget* box = QApplication::activeModalWidget();
    if (box == nullptr || box == Not || !box->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    Act(box);
  });
  timer->start();
}

// True when Text holds kana or kanji.
bool Japanese(const QString& Text) {
  for (QChar c : Text) {
    if ((c.unicode() >= 0x3040 && c.unicode() <= 0x30FF) || (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF))
      return true;
  }
  return false;
}

struct BoxCase {
  TBoxKind Kind;
  QStringList Buttons;  // object names, left to right; Enter's first
  const char* Press;    // a button's object name, or "Return" / "Escape"
  TAnswer Expected;
  QMessageBox::Icon Icon;
};

// The box's buttons, left to right as they stand on the screen.
QStringList ButtonsOnScreen(QWidget* Box) {
  QList<QPushButton*> buttons = Box->findChildren<QPushButton*>();
  std::sort(buttons.begin(), buttons.end(), [](QPushButton* A, QPushButton* B) {
    return A->mapToGlobal(QPoint(0, 0)).x() < B->mapToGlobal(QPoint(0, 0)).x();
  });
  QStringList names;
  for (QPushButton* b : buttons) {
    if (b->isVisible()) names << b->objectName();
  }
  return names;
}

// A style that lays out dialog buttons as one desktop does (Windows, KDE,
// GNOME, macOS order their accept, reject, yes and no buttons each in
// their own way).
class ButtonLayoutStyle : public QProxyStyle {
 public:
  explicit ButtonLayoutStyle(int Layout) : QProxyStyle(QStringLiteral("Fusion")), FLayout(Layout) {}
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* Return) const override {
    if (Hint == SH_DialogButtonLayout) return FLayout;
    return QProxyStyle::styleHint(Hint, Option, Widget, Return);
  }

 private:
  int FLayout;
};

}  // namespace

TEST(Dialogs, EachKindHasItsButtonsInOrderAndAnswersEnterEscAndClicks) {
  using Icon = QMessageBox::Icon;
  const QStringList removal = {"YesBtn", "NoBtn", "NoToAllBtn", "YesToAllBtn"};
  const QStringList okCancel = {"OKBtn", "CancelBtn"};
  const QStringList yesNo = {"YesBtn", "NoBtn"};
  const BoxCase cases[] = {
      {TBoxKind::Error, {"AbortBtn"}, "Return", TAnswer::Abort, Icon::Critical},
      {TBoxKind::Error, {"AbortBtn"}, "Escape", TAnswer::Abort, Icon::Critical},
      {TBoxKind::Stop, {"OKBtn"}, "Return", TAnswer::Ok, Icon::Critical},
      {TBoxKind::Stop, {"OKBtn"}, "Escape", TAnswer::Ok, Icon::Critical},
      {TBoxKind::Info, {"OKBtn"}, "Escape", TAnswer::Ok, Icon::Information},
      {TBoxKind::Warning, {"OKBtn"}, "Return", TAnswer::Ok, Icon::Warning},
      {TBoxKind::Warning, {"OKBtn"}, "Escape", TAnswer::Ok, Icon::Warning},
      {TBoxKind::Confirm, okCancel, "Return", TAnswer::Ok, Icon::Question},
      {TBoxKind::Confirm, okCancel, "Escape", TAnswer::Cancel, Icon::Question},
      {TBoxKind::Confirm, okCancel, "CancelBtn", TAnswer::Cancel, Icon::Question},
      {TBoxKind::WarningConfirm, okCancel, "Return", TAnswer::Ok, Icon::Warning},
      {TBoxKind::WarningConfirm, okCancel, "Escape", TAnswer::Cancel, Icon::Warning},
      {TBoxKind::WarningYesNo, yesNo, "Return", TAnswer::Yes, Icon::Warning},
      {TBoxKind::WarningYesNo, yesNo, "Escape", TAnswer::No, Icon::Warning},
      {TBoxKind::WarningYesNo, yesNo, "NoBtn", TAnswer::No, Icon::Warning},
      {TBoxKind::Removal, removal, "Return", TAnswer::Yes, Icon::Warning},
      {TBoxKind::Removal, removal, "Escape", TAnswer::NoToAll, Icon::Warning},
      {TBoxKind::Removal, removal, "NoBtn", TAnswer::No, Icon::Warning},
      {TBoxKind::Removal, removal, "YesToAllBtn", TAnswer::YesToAll, Icon::Warning},
      {TBoxKind::Removal, removal, "NoToAllBtn", TAnswer::NoToAll, Icon::Warning},
      {TBoxKind::Choice, {"YesBtn", "NoBtn", "AbortBtn"}, "Return", TAnswer::Yes, Icon::Question},
      {TBoxKind::Choice, {"YesBtn", "NoBtn", "AbortBtn"}, "Escape", TAnswer::Abort, Icon::Question},
      {TBoxKind::Choice, {"YesBtn", "NoBtn", "AbortBtn"}, "NoBtn", TAnswer::No, Icon::Question},
      {TBoxKind::InfoChoice, {"YesBtn", "NoBtn", "AbortBtn"}, "Return", TAnswer::Yes, Icon::Information},
      {TBoxKind::InfoChoice, {"YesBtn", "NoBtn", "AbortBtn"}, "Escape", TAnswer::Abort, Icon::Information},
      {TBoxKind::InfoChoice, {"YesBtn", "NoBtn", "AbortBtn"}, "NoBtn", TAnswer::No, Icon::Information},
  };
  castra::ui::TQtDialogs dialogs;
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(std::string(castra::ui::BoxKindName(c.Kind)) + " " + c.Press);
    QStringList seen;
    bool selectable = false;
    Icon icon = Icon::NoIcon;
    WhenBoxShows([&](QWidget* box) {
      seen = ButtonsOnScreen(box);
      if (auto* m = qobject_cast<QMessageBox*>(box)) icon = m->icon();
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
    EXPECT_EQ(seen, c.Buttons);
    EXPECT_EQ(icon, c.Icon);
    EXPECT_TRUE(selectable);
  }
}

TEST(Dialogs, ButtonsKeepTheirOrderUnderEveryDesktopsButtonLayout) {
  // Each desktop orders dialog buttons by their roles in its own way; the
  // boxes show theirs in the order given, whichever layout is in force.
  const std::pair<int, const char*> layouts[] = {
      {QDialogButtonBox::WinLayout, "Windows"},
      {QDialogButtonBox::KdeLayout, "KDE"},
      {QDialogButtonBox::GnomeLayout, "GNOME"},
      {QDialogButtonBox::MacLayout, "macOS"},
  };
  const std::pair<TBoxKind, QStringList> kinds[] = {
      {TBoxKind::Removal, {"YesBtn", "NoBtn", "NoToAllBtn", "YesToAllBtn"}},
      {TBoxKind::Choice, {"YesBtn", "NoBtn", "AbortBtn"}},
      {TBoxKind::WarningConfirm, {"OKBtn", "CancelBtn"}},
      {TBoxKind::WarningYesNo, {"YesBtn", "NoBtn"}},
  };
  castra::ui::TQtDialogs dialogs;
  const QString original = QApplication::style()->name();
  for (const auto& [layout, desktop] : layouts) {
    QApplication::setStyle(new ButtonLayoutStyle(layout));  // the application owns it
    for (const auto& [kind, order] : kinds) {
      SCOPED_TRACE(std::string(desktop) + " " + castra::ui::BoxKindName(kind));
      QStringList seen;
      WhenBoxShows([&](QWidget* box) {
        seen = ButtonsOnScreen(box);
        QTest::keyClick(box, Qt::Key_Escape);
      });
      dialogs.MessageBox(nullptr, kind, "削除しますか?");
      EXPECT_EQ(seen, order);
    }
  }
  QApplication::setStyle(original);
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
    bool InputBox(QWidget*, const QString&, const QString&, QString&, const TInputCheck&) override { return false; }
    QString SaveFileName(QWidget*, const castra::ui::TFileDialogSpec&) override { return "x"; }
    QString OpenFileName(QWidget*, const castra::ui::TFileDialogSpec&) override { return "y"; }
    QString FolderName(QWidget*, const castra::ui::TFileDialogSpec&) override { return "z"; }
  } recorder;
  castra::ui::SetDialogs(&recorder);
  EXPECT_EQ(castra::ui::Dialogs().MessageBox(nullptr, TBoxKind::Confirm, "q"), TAnswer::Cancel);
  EXPECT_EQ(castra::ui::Dialogs().SaveFileName(nullptr, {}), "x");
  castra::ui::SetDialogs(nullptr);
  EXPECT_EQ(recorder.Texts, QStringList{"q"});
  EXPECT_NE(&castra::ui::Dialogs(), static_cast<castra::ui::TDialogs*>(&recorder));
}

TEST(Dialogs, AnInputBoxTakesAPasteWholeAndStaysOpenOnATextItsCheckRefuses) {
  castra::ui::TQtDialogs dialogs;
  // Refuses a text of more than 6 bytes of CP932, as a field of the
  // programs would; what it was asked is recorded.
  QStringList checked;
  QString checkedOver;  // the box the check was given
  const castra::ui::TDialogs::TInputCheck check = [&](QWidget* Box, const QString& Text) {
    checked << Text;
    checkedOver = Box != nullptr ? Box->objectName() : QString();
    return castra::ui::Cp932Bytes(Text) > 6;
  };
  struct TCase {
    const char* Name;
    QString Start;
    QStringList Pastes;  // one per OK: the field's text after each
    QString Value;
    QStringList Checked;
    bool Checks;
  } cases[] = {
      {"a text that fits is taken at once", "ab", {QStringLiteral("ab漢字")}, QStringLiteral("ab漢字"),
       {QStringLiteral("ab漢字")}, true},
      // Never cut: the box stays with the whole text until one fits.
      {"a text too long stays, whole, until it is put right", "ab",
       {QStringLiteral("ab漢字xyz"), QStringLiteral("ab漢字")}, QStringLiteral("ab漢字"),
       {QStringLiteral("ab漢字xyz"), QStringLiteral("ab漢字")}, true},
      {"without a check, every text is taken whole", "ab", {QString(300, 'h')}, QString(300, 'h'), {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    checked.clear();
    checkedOver.clear();
    QStringList pastes = c.Pastes;
    QStringList seen;  // the field's text when each OK was pressed
    std::function<void(QWidget*)> press = [&](QWidget* box) {
      auto* field = box->findChild<QLineEdit*>();
      ASSERT_NE(field, nullptr);
      field->selectAll();
      field->insert(pastes.takeFirst());
      seen << field->text();
      QTest::keyClick(field, Qt::Key_Return);
      // Refused: the same box stands, the text in it as it was.
      if (!pastes.isEmpty()) {
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(field->text(), seen.back());
        QTimer::singleShot(0, box, [&press, box] { press(box); });
      }
    };
    WhenBoxShows(press);
    QString value = c.Start;
    ASSERT_TRUE(c.Checks ? dialogs.InputBox(nullptr, "ホスト名", "ホスト名:", value, check)
                         : dialogs.InputBox(nullptr, "ホスト名", "ホスト名:", value));
    EXPECT_EQ(value, c.Value);
    EXPECT_TRUE(pastes.isEmpty());
    EXPECT_EQ(checked, c.Checked);
    if (c.Checks) EXPECT_EQ(checkedOver, "InputBox");
  }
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

TEST(Dialogs, QtsOwnDialogTextsAreJapaneseOnceTheProgramStarted) {
  castra::ui::TClientProgram program({"DialogsProbe", "", false});
  ASSERT_TRUE(program.Start());
  QTemporaryDir dir;
  const QString existing = dir.filePath("cpuinfo.txt");
  {
    QFile f(existing);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(QDir(dir.path()).mkdir("logs"));
  castra::ui::TFileDialogSpec spec;
  spec.Title = "名前を付けて保存";
  spec.Folder = dir.path();
  spec.FileName = "cpuinfo.txt";
  spec.Filter = "テキストファイル (*.txt)|*.txt|全てのファイル (*.*)|*.*";
  spec.DefaultExtension = "txt";
  QStringList labels, buttons, types;
  QString question;
  WhenBoxShows([&](QWidget* dialog) {
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
      auto* label = dialog->findChild<QLabel*>(name);
      labels << (label != nullptr ? label->text() : QStringLiteral("(no %1)").arg(name));
    }
    // The type column of the file list: a folder and a text file.
    if (auto* model = dialog->findChild<QFileSystemModel*>()) {
      for (const QString& path : {dir.filePath("logs"), existing}) {
        const QModelIndex type = model->index(path, 2);
        QTest::qWaitFor([&] { return !type.data().toString().isEmpty(); }, 5000);
        types << type.data().toString();
      }
    }
    // Saving over the file that is there: Qt's own question.
    WhenModalShows(dialog, [&](QWidget* box) {
      for (QLabel* l : box->findChildren<QLabel*>()) {
        if (l->text().contains("cpuinfo.txt")) question = l->text();
      }
      for (QPushButton* b : box->findChildren<QPushButton*>()) buttons << b->text();
      QTest::keyClick(box, Qt::Key_Escape);  // No: the file dialog stays
      QTimer::singleShot(0, dialog, [dialog] { QTest::keyClick(dialog, Qt::Key_Escape); });
    });
    bool saved = false;
    for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
      if (b->text() != "保存") continue;
      saved = true;
      QTest::mouseClick(b, Qt::LeftButton);
    }
    if (!saved) {
      ADD_FAILURE() << "no save button";
      QTest::keyClick(dialog, Qt::Key_Escape);
    }
  });
  EXPECT_EQ(castra::ui::TQtDialogs().SaveFileName(nullptr, spec), "");
  ASSERT_EQ(labels.size(), 3);
  for (const QString& l : labels) EXPECT_TRUE(Japanese(l)) << l.toStdString();
  EXPECT_TRUE(Japanese(question)) << question.toStdString();
  ASSERT_EQ(buttons.size(), 2);
  for (const QString& b : buttons) EXPECT_TRUE(Japanese(b)) << b.toStdString();
  ASSERT_EQ(types.size(), 2);
  for (const QString& t : types) EXPECT_TRUE(Japanese(t)) << t.toStdString();
}

TEST(Dialogs, EveryCancelButtonTheKitMakesReadsTheOneHalfWidthText) {
  // Qt's own dialogs in the kit too: their Cancel would read Qt's
  // translation, "キャンセル".
  castra::ui::TClientProgram program({"CancelProbe", "", false});
  ASSERT_TRUE(program.Start());
  castra::ui::TQtDialogs dialogs;
  QTemporaryDir dir;
  castra::ui::TFileDialogSpec spec;
  spec.Title = "開く";
  spec.Folder = dir.path();
  QWidget window;  // the busy box's window
  window.show();
  const std::pair<const char*, std::function<void()>> shows[] = {
      {"Confirm", [&] { dialogs.MessageBox(nullptr, TBoxKind::Confirm, "続けますか?"); }},
      {"WarningConfirm", [&] { dialogs.MessageBox(nullptr, TBoxKind::WarningConfirm, "続けますか?"); }},
      {"InputBox",
       [&] {
         QString value;
         dialogs.InputBox(nullptr, "ホスト名", "ホスト名:", value);
       }},
      {"OpenFileName", [&] { dialogs.OpenFileName(nullptr, spec); }},
      {"SaveFileName", [&] { dialogs.SaveFileName(nullptr, spec); }},
      {"FolderName", [&] { dialogs.FolderName(nullptr, spec); }},
      {"busy box",
       [&] {
         castra::ui::TRequestRunner& runner = castra::ui::TRequestRunner::Of(&window);
         runner.Run([&] {
           runner.ShowStep("接続しています...");
           for (int waited = 0; !kovel::CurrentKOVELCancelled() && waited < 20000; waited += 10) QThread::msleep(10);
         }, {});
       }},
  };
  const QString cancel = QStringLiteral("ｷｬﾝｾﾙ");
  for (const auto& [name, show] : shows) {
    SCOPED_TRACE(name);
    QStringList texts;
    WhenBoxShows([&](QWidget* box) {
      for (QPushButton* b : box->findChildren<QPushButton*>()) {
        if (b->isVisible()) texts << b->text();
      }
      QTest::keyClick(box, Qt::Key_Escape);
    });
    show();
    EXPECT_TRUE(texts.contains(cancel)) << texts.join(" | ").toStdString();
    EXPECT_FALSE(texts.contains(QStringLiteral("キャンセル"))) << texts.join(" | ").toStdString();
  }
  // The download's progress window, made and read without a download.
  castra::ui::TFetchWindow fetch("Farrow");
  auto* button = fetch.findChild<QPushButton*>("CancelBtn");
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->text(), cancel);
}

// The folder chooser gives back the folder the user ends on: one that is
// there, one typed that is not there yet (the caller creates it), nothing
// for Esc; a name beneath a file it refuses and stays open.
TEST(Dialogs, TheFolderChooserTakesAFolderThatIsThereOrIsTypedNew) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkdir("logs"));
  {
    QFile f(dir.filePath("plain.txt"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  struct Case {
    const char* Name;
    QString Typed;     // "" = Esc
    QString Expected;  // "" = nothing chosen
  } cases[] = {
      {"a folder that is there", dir.filePath("logs"), dir.filePath("logs")},
      {"a new folder", dir.filePath("web/root"), dir.filePath("web/root")},
      {"a new folder by its name", "site", dir.filePath("site")},
      {"Esc", "", ""},
      {"beneath a file", dir.filePath("plain.txt/web"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    QString title;
    bool stillOpen = false;
    WhenBoxShows([&](QWidget* dialog) {
      title = dialog->windowTitle();
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (c.Typed.isEmpty() || name == nullptr) {
        EXPECT_NE(name, nullptr);
        QTest::keyClick(dialog, Qt::Key_Escape);
        return;
      }
      name->setFocus();
      name->setText(c.Typed);
      // A name the chooser refuses leaves it open behind Qt's own box, which
      // Enter shows and waits on: the box is closed with Esc, then the
      // chooser once Enter is through.
      WhenModalShows(dialog, [](QWidget* box) { QTest::keyClick(box, Qt::Key_Escape); }, dialog);
      // Enter once the dialog's own check of the name, queued on the
      // change, has run (a call queued after it runs after it).
      QTimer::singleShot(0, name, [&stillOpen, name, dialog] {
        QTest::keyClick(name, Qt::Key_Return);
        stillOpen = dialog->isVisible();
        if (stillOpen) QTest::keyClick(dialog, Qt::Key_Escape);
      });
    });
    castra::ui::TFileDialogSpec spec;
    spec.Title = "Webページトップディレクトリ";
    spec.Folder = dir.path();
    EXPECT_EQ(castra::ui::TQtDialogs().FolderName(nullptr, spec).toStdString(), c.Expected.toStdString());
    EXPECT_EQ(title, spec.Title);
    EXPECT_EQ(stillOpen, c.Expected.isEmpty() && !c.Typed.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("web"))) << "the chooser makes nothing";
  }
}
