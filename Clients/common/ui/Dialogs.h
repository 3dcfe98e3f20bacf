// Every box a client program shows goes through one interface: message
// boxes, input boxes, questions and the file dialogs. The programs ask
// Dialogs() for it; tests put a scripted one in its place that records
// each box's text and answers it.
//
// The boxes and their buttons, shown left to right in this order:
//   Error           a failed request                Abort
//   Stop            a start-up error                OK
//   Info            a notice                        OK
//   Warning         a caution the user must read    OK
//   Confirm         a question                      OK, Cancel
//   WarningConfirm  a question about a risky step   OK, Cancel
//   WarningYesNo    a risky step to take or leave   Yes, No
//   Removal         removal of one of several       Yes, No, No to all, Yes to all
//   Choice          a question with a way out       Yes, No, Abort
//   InfoChoice      a notice asking how to go on    Yes, No, Abort
// The two Warning questions and Removal carry the warning icon, InfoChoice
// the information icon. Enter
// takes the first button; Esc, like closing the box, gives Cancel in a
// question, No in a yes-or-no question, No to all in a removal question
// (which stops the whole removal), Abort in a choice, and the only button
// in the others. The texts are selectable, so a user can copy an error
// text.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>

class QFont;
class QFontMetrics;
class QWidget;

namespace castra::ui {

enum class TBoxKind { Error, Stop, Info, Warning, Confirm, WarningConfirm, WarningYesNo, Removal, Choice, InfoChoice };

enum class TAnswer { Ok, Cancel, Abort, Yes, No, NoToAll, YesToAll };

// The text of every Cancel button of the programs, in half-width kana: the
// kit's boxes, the busy box and the programs' own forms alike (Qt's own
// Cancel, translated, would read "キャンセル").
inline constexpr const char* CancelButtonText = "ｷｬﾝｾﾙ";

// A file dialog's settings. Filter is written "text|patterns|text|patterns"
// ("テキストファイル (*.txt)|*.txt|全てのファイル (*.*)|*.*").
struct TFileDialogSpec {
  QString Title;
  QString Folder;            // "" = the current folder
  QString FileName;          // proposed name
  QString Filter;
  QString DefaultExtension;  // added to a name typed without one ("txt")
};

// A box's text made of the program's own words and of values that came
// from outside (typed, read from the server or a file). A box names the
// invisible characters of outside values by their code (VisibleValue: a
// tab too), so that a user sees what is there; the program's own layout
// (blanks that line up a column of colons) shows as it is written.
//
//   TBoxText().Own("ログイン名　:").Outside(Typed).Own("\n")
class TBoxText {
 public:
  TBoxText() = default;
  TBoxText& Own(const QString& Text) {
    FShown += Text;
    FPlain += Text;
    return *this;
  }
  TBoxText& Outside(const QString& Text);
  // The text as the box shows it.
  const QString& Shown() const { return FShown; }
  // The text as it was given, outside values unchanged.
  const QString& Plain() const { return FPlain; }

 private:
  QString FShown, FPlain;
};

// The box of a window's work that ended on something the kit tells (no
// thread for it, no reply to it): Sentence (the window's own words for
// what it could not do, "" for none; blanks at its end are dropped), then
// Kit (the kit's words), Why (the system's or the request's reason, named
// as a value from outside) and Left (what the end left for the user), each
// on a line of its own where it is not empty.
TBoxText SentenceBox(const QString& Sentence, const QString& Kit, const std::string& Why,
                     const QString& Left = QString());

class TDialogs {
 public:
  virtual ~TDialogs() = default;

  // A message box of Kind; the button the user chose (Esc or closing the
  // box gives the kind's cancel answer). All of Text counts as outside
  // text (its invisible characters are named), but for its line breaks
  // and tabs, which may be its layout (VisibleText).
  virtual TAnswer MessageBox(QWidget* Parent, TBoxKind Kind, const QString& Text) = 0;
  // The same for a text of the program's own words and outside values.
  TAnswer MessageBox(QWidget* Parent, TBoxKind Kind, const TBoxText& Text) {
    return MessageBoxShown(Parent, Kind, Text.Shown());
  }
  // What an input box refuses to take (a kit check such as
  // RefuseOverCp932Bytes, Cp932Field.h), run at OK with the box and the
  // text as typed: true when it refused the text, having said why in a box
  // of its own over Box; the input box then stays open with the text.
  // Empty: every text is taken.
  using TInputCheck = std::function<bool(QWidget* Box, const QString& Text)>;
  // An input box; false when cancelled (Value unchanged). Its field takes
  // whatever is typed or pasted, up to Qt's own limit; Check refuses a
  // text the caller cannot use, and the box stays for another.
  virtual bool InputBox(QWidget* Parent, const QString& Title, const QString& Prompt, QString& Value,
                        const TInputCheck& Check) = 0;
  bool InputBox(QWidget* Parent, const QString& Title, const QString& Prompt, QString& Value) {
    return InputBox(Parent, Title, Prompt, Value, TInputCheck());
  }
  // The chosen path, "" when cancelled.
  virtual QString SaveFileName(QWidget* Parent, const TFileDialogSpec& Spec) = 0;
  virtual QString OpenFileName(QWidget* Parent, const TFileDialogSpec& Spec) = 0;
  // A folder chooser opened on Spec.Folder under Spec.Title (the other
  // fields are not used); the chosen folder, "" when cancelled. A folder
  // typed that does not exist yet is given back as typed: the caller asks
  // before it creates it.
  virtual QString FolderName(QWidget* Parent, const TFileDialogSpec& Spec) = 0;

 protected:
  // A message box whose text is already as it shows (TBoxText::Shown);
  // by default the same as MessageBox.
  virtual TAnswer MessageBoxShown(QWidget* Parent, TBoxKind Kind, const QString& Shown) {
    return MessageBox(Parent, Kind, Shown);
  }
};

// The program's dialogs (the real ones until SetDialogs replaces them).
TDialogs& Dialogs();
// Puts Replacement in place (nullptr: the real ones again); the caller
// keeps it alive while it is set.
void SetDialogs(TDialogs* Replacement);

// The real boxes. The box caption is the application's name (its title).
// When CASTRA_DIALOG_LOG names a file, each message box's kind and text (as
// it shows) are appended to it as one line before the box
// shows ("Error\t<text>", line ends in the text written as "\n"), so
// window tests can read what a program in another process showed.
class TQtDialogs : public TDialogs {
 public:
  using TDialogs::InputBox;
  using TDialogs::MessageBox;
  TAnswer MessageBox(QWidget* Parent, TBoxKind Kind, const QString& Text) override;
  bool InputBox(QWidget* Parent, const QString& Title, const QString& Prompt, QString& Value,
                const TInputCheck& Check) override;
  QString SaveFileName(QWidget* Parent, const TFileDialogSpec& Spec) override;
  QString OpenFileName(QWidget* Parent, const TFileDialogSpec& Spec) override;
  QString FolderName(QWidget* Parent, const TFileDialogSpec& Spec) override;

 protected:
  TAnswer MessageBoxShown(QWidget* Parent, TBoxKind Kind, const QString& Shown) override;
};

// Text with its lines broken so that no line is wider than Width in
// Metrics; a line that fits is left whole, the text's own line breaks
// stay. A line breaks at a blank where one fits (the blanks at a break are
// dropped), so an English or mixed line never breaks inside a word.
// Japanese without blanks breaks after its punctuation ("、", "。", a
// closing bracket) or where the script changes (before a kanji or katakana
// word), else between any two of its characters; never before "。", "ー",
// a small kana or a closing bracket, nor after an opening one. Of the
// places that fit, the best kind is taken, the last of it, preferring
// those that fill at least a third of the line. Only a word wider than Width
// alone is broken inside (after a "/", "-", "_" or "." where it has one).
QString BreakAtBlanks(const QString& Text, const QFontMetrics& Metrics, int Width);

// Text as a box shows it: a character that would show as nothing or as a
// mere blank (a control or format character such as U+200B, a line or
// paragraph separator such as U+2028, a blank other than the space and
// the ideographic space, a variation selector, a broken surrogate) is
// named by its code, "U+2028"; line breaks ("\n", "\r\n") and tabs stay.
QString VisibleText(const QString& Text);
// A value from outside as a box shows it (TBoxText::Outside): VisibleText
// with its tabs named too ("U+0009"), for in a value a tab is no layout
// and would show as a mere blank. Its line breaks stay (a server's reason
// of several lines).
QString VisibleValue(const QString& Text);

// The width a window needs for the window manager to show Caption whole
// in its title bar, Font being the program's.
int CaptionWidth(const QString& Caption, const QFont& Font);

// The name of a box kind as the dialog log writes it.
const char* BoxKindName(TBoxKind Kind);

// The filter of a TFileDialogSpec in the form of Qt's file dialogs ("*.*"
// means every file).
QStringList QtNameFilters(const QString& Filter);

}  // namespace castra::ui
