// Test support: dialogs that record each box and answer from a script, in
// place of the real ones (castra::ui::SetDialogs).
#pragma once

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Clients/common/ui/Dialogs.h"

namespace castra_test {

class ScriptedDialogs : public castra::ui::TDialogs {
 public:
  struct Box {
    castra::ui::TBoxKind Kind;
    QString Text;
  };

  ScriptedDialogs() { castra::ui::SetDialogs(this); }
  ~ScriptedDialogs() override { castra::ui::SetDialogs(nullptr); }

  // Answers for the coming message boxes, in order; when none is left a box
  // gets its first button's answer.
  std::deque<castra::ui::TAnswer> Answers;
  // Answers for the coming input boxes ("" in the queue's place: cancel).
  std::deque<QString> Inputs;
  // Paths the coming file dialogs and folder choosers return ("" = cancelled).
  std::deque<QString> Files;

  std::vector<Box> Boxes;                                  // every message box so far
  std::vector<castra::ui::TFileDialogSpec> FileDialogs;  // every file dialog and folder chooser so far

  // Runs while a message box shows (it is recorded by then), as the user
  // would take time to read it: the event loop may run here, as a real
  // box's does. Open counts the message boxes showing now.
  std::function<void(const Box&)> WhileShown;
  int Open = 0;

  castra::ui::TAnswer MessageBox(QWidget*, castra::ui::TBoxKind Kind, const QString& Text) override {
    Boxes.push_back({Kind, Text});
    ++Open;
    if (WhileShown) WhileShown(Box(Boxes.back()));
    --Open;
    if (!Answers.empty()) {
      castra::ui::TAnswer a = Answers.front();
      Answers.pop_front();
      return a;
    }
    switch (Kind) {
      case castra::ui::TBoxKind::Error: return castra::ui::TAnswer::Abort;
      case castra::ui::TBoxKind::WarningYesNo:
      case castra::ui::TBoxKind::Removal:
      case castra::ui::TBoxKind::Choice:
      case castra::ui::TBoxKind::InfoChoice: return castra::ui::TAnswer::Yes;
      default: return castra::ui::TAnswer::Ok;
    }
  }

  // Each input is checked as the real box checks it at OK: a refused one
  // leaves the box open for the next input of the queue (none left, or
  // "": the box is cancelled).
  bool InputBox(QWidget*, const QString& Title, const QString& Prompt, QString& Value,
                const TInputCheck& Check) override {
    Boxes.push_back({castra::ui::TBoxKind::Confirm, Title + "|" + Prompt});
    for (;;) {
      if (Inputs.empty()) return false;
      const QString input = Inputs.front();
      Inputs.pop_front();
      if (input.isEmpty()) return false;
      if (Check && Check(nullptr, input)) continue;
      Value = input;
      return true;
    }
  }

  QString SaveFileName(QWidget*, const castra::ui::TFileDialogSpec& Spec) override { return NextFile(Spec); }
  QString OpenFileName(QWidget*, const castra::ui::TFileDialogSpec& Spec) override { return NextFile(Spec); }
  QString FolderName(QWidget*, const castra::ui::TFileDialogSpec& Spec) override { return NextFile(Spec); }

  // The texts of the boxes so far.
  QStringList Texts() const {
    QStringList out;
    for (const Box& b : Boxes) out << b.Text;
    return out;
  }
  // The texts of the boxes of Kind so far.
  QStringList TextsOf(castra::ui::TBoxKind Kind) const {
    QStringList out;
    for (const Box& b : Boxes) {
      if (b.Kind == Kind) out << b.Text;
    }
    return out;
  }

 private:
  QString NextFile(const castra::ui::TFileDialogSpec& Spec) {
    FileDialogs.push_back(Spec);
    if (Files.empty()) return QString();
    QString f = Files.front();
    Files.pop_front();
    return f;
  }
};

}  // namespace castra_test
