#include "Clients/common/ui/Dialogs.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpacerItem>
#include <QTextBoundaryFinder>

#include <string>
#include <utility>
#include <vector>

namespace castra::ui {

namespace {

TQtDialogs g_real;
TDialogs* g_dialogs = nullptr;

const QString kOk = QStringLiteral("OK");
const QString kCancel = QString::fromUtf8(CancelButtonText);

struct TButton {
  TAnswer Answer;
  const char* Text;
  const char* Name;
};

// The buttons of a kind, first (Enter) to last as they stand in the box,
// and the Esc answer.
std::pair<std::vector<TButton>, TAnswer> ButtonsOf(TBoxKind Kind) {
  const TButton ok{TAnswer::Ok, "OK", "OKBtn"};
  const TButton cancel{TAnswer::Cancel, CancelButtonText, "CancelBtn"};
  const TButton yes{TAnswer::Yes, "はい", "YesBtn"};
  const TButton no{TAnswer::No, "いいえ", "NoBtn"};
  const TButton abort{TAnswer::Abort, "中止", "AbortBtn"};
  switch (Kind) {
    case TBoxKind::Error:
      return {{abort}, TAnswer::Abort};
    case TBoxKind::Stop:
    case TBoxKind::Info:
    case TBoxKind::Warning:
      return {{ok}, TAnswer::Ok};
    case TBoxKind::Confirm:
    case TBoxKind::WarningConfirm:
      return {{ok, cancel}, TAnswer::Cancel};
    case TBoxKind::WarningYesNo:
      return {{yes, no}, TAnswer::No};
    case TBoxKind::Removal:
      return {{yes, no, {TAnswer::NoToAll, "すべていいえ", "NoToAllBtn"},
               {TAnswer::YesToAll, "すべてはい", "YesToAllBtn"}},
              TAnswer::NoToAll};
    case TBoxKind::Choice:
    case TBoxKind::InfoChoice:
      return {{yes, no, abort}, TAnswer::Abort};
  }
  return {{}, TAnswer::Cancel};
}

QMessageBox::Icon IconOf(TBoxKind Kind) {
  switch (Kind) {
    case TBoxKind::Error:
    case TBoxKind::Stop:
      return QMessageBox::Critical;
    case TBoxKind::Info:
    case TBoxKind::InfoChoice:
      return QMessageBox::Information;
    case TBoxKind::Confirm:
    case TBoxKind::Choice:
      return QMessageBox::Question;
    case TBoxKind::Warning:
    case TBoxKind::WarningConfirm:
    case TBoxKind::WarningYesNo:
    case TBoxKind::Removal:
      return QMessageBox::Warning;
  }
  return QMessageBox::NoIcon;
}

void AppendDialogLog(TBoxKind Kind, const QString& Text) {
  const QString path = qEnvironmentVariable("CASTRA_DIALOG_LOG");
  if (path.isEmpty()) return;
  QFile f(path);
  if (!f.open(QIODevice::Append | QIODevice::Text)) return;
  QString line = QString::fromLatin1(BoxKindName(Kind)) + QLatin1Char('\t') + Text;
  line.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
  f.write((line + QLatin1Char('\n')).toUtf8());
}

// The screen a box shows on: its parent's, else the primary one.
QRect BoxArea(QWidget* Parent) {
  QScreen* screen = Parent != nullptr && Parent->screen() != nullptr ? Parent->screen()
                                                                      : QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

// An input box that stays open on a text its check refuses.
class TCheckedInputDialog : public QInputDialog {
 public:
  TCheckedInputDialog(QWidget* Parent, const TDialogs::TInputCheck& Check) : QInputDialog(Parent), FCheck(Check) {}

  void done(int Result) override {
    if (Result == QDialog::Accepted && FCheck && FCheck(this, textValue())) return;
    QInputDialog::done(Result);
  }

 private:
  const TDialogs::TInputCheck& FCheck;
};

}  // namespace

namespace {

// How a character takes part in line breaking.
enum class TScript { Blank, Latin, Han, Hiragana, Katakana, CjkOther };

TScript ScriptOf(char32_t C) {
  if (C == U' ' || C == U'\t') return TScript::Blank;
  if ((C >= 0x3041 && C <= 0x309F)) return TScript::Hiragana;
  if ((C >= 0x30A0 && C <= 0x30FF) || (C >= 0x31F0 && C <= 0x31FF) || (C >= 0xFF66 && C <= 0xFF9F))
    return TScript::Katakana;
  if ((C >= 0x3400 && C <= 0x4DBF) || (C >= 0x4E00 && C <= 0x9FFF) || (C >= 0xF900 && C <= 0xFAFF) ||
      (C >= 0x20000 && C <= 0x3FFFF) || C == 0x3005 || C == 0x3006 || C == 0x3007)
    return TScript::Han;
  // Japanese punctuation and symbols, the full-width forms, the
  // half-width punctuation.
  if ((C >= 0x3000 && C <= 0x303F) || (C >= 0xFF01 && C <= 0xFF65) || (C >= 0xFFE0 && C <= 0xFFEE))
    return TScript::CjkOther;
  return TScript::Latin;
}

bool IsCjk(TScript S) { return S != TScript::Blank && S != TScript::Latin; }

// Characters a line never begins with, and never ends with.
bool NoLineStart(char32_t C) {
  static const std::u32string set =
      U"、。，．・：；？！゛゜ヽヾゝゞ々ー）］｝」』】〕〉》〙〗〟’”｠»ぁぃぅぇぉっゃゅょゎゕゖァィゥェォッャュョヮヵヶ"
      U"ㇰㇱㇲㇳㇴㇵㇶㇷㇸㇹㇺㇻㇼㇽㇾㇿ～〜･ｰｧｨｩｪｫｬｭｮｯﾞﾟ｡､｣),.:;?!]}";
  return set.find(C) != std::u32string::npos;
}

bool NoLineEnd(char32_t C) {
  static const std::u32string set = U"（［｛「『【〔〈《〘〖〝‘“｟«｢([{";
  return set.find(C) != std::u32string::npos;
}

// Japanese punctuation after which a phrase ends, and brackets before
// which one begins.
bool EndsPhrase(char32_t C) {
  static const std::u32string set = U"、。，．！？」』）】〕〉》｝］｡､｣";
  return set.find(C) != std::u32string::npos;
}

bool BeginsPhrase(char32_t C) {
  static const std::u32string set = U"「『（【〔〈《｛［｢";
  return set.find(C) != std::u32string::npos;
}

// How good a break between two characters that are not blanks is; the
// higher the better. A blank is better than all of these.
int BreakRank(char32_t Before, char32_t After) {
  const TScript a = ScriptOf(Before), b = ScriptOf(After);
  if (NoLineStart(After) || NoLineEnd(Before)) return -3;
  if (!IsCjk(a) && !IsCjk(b)) {
    // Inside a word: only where nothing else fits.
    static const std::u32string separators = U"/\\-_.,:;";
    return separators.find(Before) != std::u32string::npos ? -1 : -2;
  }
  if (EndsPhrase(Before) || BeginsPhrase(After)) return 2;
  if (IsCjk(a) && IsCjk(b) && a != b && b != TScript::Hiragana && a != TScript::CjkOther &&
      b != TScript::CjkOther)
    return 1;  // a kanji or katakana word begins
  return 0;
}

char32_t FirstCodePoint(const QString& Text, int At) {
  const QChar c = Text.at(At);
  if (c.isHighSurrogate() && At + 1 < Text.size() && Text.at(At + 1).isLowSurrogate())
    return QChar::surrogateToUcs4(c, Text.at(At + 1));
  return c.unicode();
}

char32_t LastCodePoint(const QString& Text, int End) {
  const QChar c = Text.at(End - 1);
  if (c.isLowSurrogate() && End >= 2 && Text.at(End - 2).isHighSurrogate())
    return QChar::surrogateToUcs4(Text.at(End - 2), c);
  return c.unicode();
}

// One place a line may end: the line is [start, End), the next begins at
// Resume (after the blanks at a blank break).
struct TBreak {
  int End;
  int Resume;
  int Rank;
};

QStringList BreakParagraph(const QString& Paragraph, const QFontMetrics& Metrics, int Width) {
  // Breaks only between whole characters (a character with its marks).
  std::vector<int> bounds;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, Paragraph);
  for (int at = finder.toNextBoundary(); at > 0 && at < Paragraph.size(); at = finder.toNextBoundary())
    bounds.push_back(at);
  std::vector<TBreak> breaks;
  for (int at : bounds) {
    const bool blankBefore = ScriptOf(LastCodePoint(Paragraph, at)) == TScript::Blank;
    const bool blankAfter = ScriptOf(FirstCodePoint(Paragraph, at)) == TScript::Blank;
    if (blankAfter && !blankBefore) {
      int resume = at;
      while (resume < Paragraph.size() && ScriptOf(Paragraph.at(resume).unicode()) == TScript::Blank) ++resume;
      if (resume < Paragraph.size()) breaks.push_back({at, resume, 3});
    } else if (!blankAfter && !blankBefore) {
      breaks.push_back({at, at, BreakRank(LastCodePoint(Paragraph, at), FirstCodePoint(Paragraph, at))});
    }
  }
  QStringList lines;
  int start = 0;
  std::size_t next = 0;  // the first break after start
  while (Metrics.horizontalAdvance(Paragraph.mid(start)) > Width) {
    while (next < breaks.size() && breaks[next].End <= start) ++next;
    if (next == breaks.size()) break;
    // Of the breaks that fit, the best kind and the last of it, first
    // among those that fill a third of the line at least (never a break
    // inside a word there); the first break when none fits.
    const TBreak* best = nullptr;
    const TBreak* bestFull = nullptr;
    for (std::size_t i = next; i < breaks.size(); ++i) {
      const int width = Metrics.horizontalAdvance(Paragraph.mid(start, breaks[i].End - start));
      if (width > Width) break;
      if (best == nullptr || breaks[i].Rank >= best->Rank) best = &breaks[i];
      if (width * 3 >= Width && breaks[i].Rank >= 0 && (bestFull == nullptr || breaks[i].Rank >= bestFull->Rank))
        bestFull = &breaks[i];
    }
    const TBreak& chosen = bestFull != nullptr ? *bestFull : best != nullptr ? *best : breaks[next];
    lines << Paragraph.mid(start, chosen.End - start);
    start = chosen.Resume;
  }
  lines << Paragraph.mid(start);
  return lines;
}

}  // namespace

QString BreakAtBlanks(const QString& Text, const QFontMetrics& Metrics, int Width) {
  QStringList lines;
  for (const QString& paragraph : Text.split(QLatin1Char('\n'))) lines << BreakParagraph(paragraph, Metrics, Width);
  return lines.join(QLatin1Char('\n'));
}

QString VisibleText(const QString& Text) {
  QString in = Text;
  in.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QString out;
  out.reserve(in.size());
  for (int i = 0; i < in.size();) {
    char32_t c = in.at(i).unicode();
    int n = 1;
    if (in.at(i).isHighSurrogate() && i + 1 < in.size() && in.at(i + 1).isLowSurrogate()) {
      c = QChar::surrogateToUcs4(in.at(i), in.at(i + 1));
      n = 2;
    }
    const QChar::Category category = QChar::category(c);
    const bool hidden =
        (category == QChar::Other_Control && c != U'\n' && c != U'\t') || category == QChar::Other_Format ||
        category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
        category == QChar::Other_Surrogate || (category == QChar::Separator_Space && c != U' ' && c != 0x3000) ||
        (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF) || (c >= 0x180B && c <= 0x180F) ||
        c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0;
    if (hidden) {
      out += QStringLiteral("U+%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    } else {
      out += in.mid(i, n);
    }
    i += n;
  }
  return out;
}

int CaptionWidth(const QString& Caption, const QFont& Font) {
  // The window manager draws the caption in a bold face of its own, with
  // its icon and buttons beside it: measured bold, a quarter to spare,
  // and room for four buttons.
  QFont bold = Font;
  bold.setBold(true);
  return QFontMetrics(bold).horizontalAdvance(Caption) * 5 / 4 + 4 * 24 + 32;
}

namespace {

QFileDialog* MakeFileDialog(QWidget* Parent, const TFileDialogSpec& Spec) {
  auto* d = new QFileDialog(Parent, Spec.Title, Spec.Folder);
  d->setObjectName(QStringLiteral("FileDialog"));
  // Qt's own dialog looks and behaves the same on every desktop.
  d->setOption(QFileDialog::DontUseNativeDialog);
  const QStringList filters = QtNameFilters(Spec.Filter);
  if (!filters.isEmpty()) d->setNameFilters(filters);
  d->setDefaultSuffix(Spec.DefaultExtension);
  if (!Spec.FileName.isEmpty()) d->selectFile(Spec.FileName);
  return d;
}

// Qt's folder dialog takes only a folder that is there: its Choose button
// stays off while the name typed names none. This one also takes a folder
// typed that does not exist yet, beneath one that does, and gives it back
// for the caller to create.
class TFolderDialog : public QFileDialog {
 public:
  TFolderDialog(QWidget* Parent, const TFileDialogSpec& Spec) : QFileDialog(Parent, Spec.Title, Spec.Folder) {
    setObjectName(QStringLiteral("FolderDialog"));
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::Directory);
    setOption(QFileDialog::ShowDirsOnly);
    setLabelText(QFileDialog::Reject, kCancel);
    // After the dialog's own check of the name, which turns the button off.
    if (auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
      connect(name, &QLineEdit::textChanged, this, [this] { TakeNewFolder(); }, Qt::QueuedConnection);
  }

 protected:
  void accept() override {
    if (NewFolder().isEmpty()) {
      QFileDialog::accept();
      return;
    }
    FNew = NewFolder();
    QDialog::accept();
  }

 public:
  // The folder chosen ("" when cancelled).
  QString Chosen() {
    if (result() != QDialog::Accepted) return QString();
    if (!FNew.isEmpty()) return FNew;
    const QStringList files = selectedFiles();
    return files.isEmpty() ? QString() : files.first();
  }

 private:
  // The folder typed when it does not exist yet and the nearest folder
  // above it does; "" otherwise.
  QString NewFolder() {
    auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (name == nullptr || name->text().trimmed().isEmpty()) return QString();
    const QStringList files = selectedFiles();
    if (files.size() != 1) return QString();
    const QFileInfo typed(files.first());
    if (typed.exists()) return QString();
    QFileInfo above(typed.absolutePath());
    while (!above.exists() && above.absoluteFilePath() != above.absolutePath()) above.setFile(above.absolutePath());
    return above.isDir() ? QDir::cleanPath(typed.absoluteFilePath()) : QString();
  }
  void TakeNewFolder() {
    if (NewFolder().isEmpty()) return;
    if (auto* box = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))) {
      if (QPushButton* go = box->button(QDialogButtonBox::Open)) go->setEnabled(true);
    }
  }

  QString FNew;
};

QString RunFileDialog(QFileDialog* Dialog) {
  // Set last: a change of the accept mode makes the buttons again, with
  // Qt's own Cancel.
  Dialog->setLabelText(QFileDialog::Reject, kCancel);
  QString chosen;
  if (Dialog->exec() == QDialog::Accepted && !Dialog->selectedFiles().isEmpty()) {
    chosen = Dialog->selectedFiles().first();
  }
  delete Dialog;
  return chosen;
}

}  // namespace

const char* BoxKindName(TBoxKind Kind) {
  switch (Kind) {
    case TBoxKind::Error: return "Error";
    case TBoxKind::Stop: return "Stop";
    case TBoxKind::Info: return "Info";
    case TBoxKind::Warning: return "Warning";
    case TBoxKind::Confirm: return "Confirm";
    case TBoxKind::WarningConfirm: return "WarningConfirm";
    case TBoxKind::WarningYesNo: return "WarningYesNo";
    case TBoxKind::Removal: return "Removal";
    case TBoxKind::Choice: return "Choice";
    case TBoxKind::InfoChoice: return "InfoChoice";
  }
  return "?";
}

TDialogs& Dialogs() { return g_dialogs != nullptr ? *g_dialogs : g_real; }

void SetDialogs(TDialogs* Replacement) { g_dialogs = Replacement; }

QStringList QtNameFilters(const QString& Filter) {
  QStringList out;
  const QStringList parts = Filter.split(QLatin1Char('|'));
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QString label = parts[i];
    // The label's own "(patterns)" is replaced by the patterns Qt reads.
    label.remove(QRegularExpression(QStringLiteral("\\s*\\([^()]*\\)\\s*$")));
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
      patterns << (p.trimmed() == QStringLiteral("*.*") ? QStringLiteral("*") : p.trimmed());
    }
    out << label.trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) +
               QLatin1Char(')');
  }
  return out;
}

QString VisibleValue(const QString& Text) {
  QString shown = VisibleText(Text);
  shown.replace(QLatin1Char('\t'), QStringLiteral("U+0009"));
  return shown;
}

TBoxText& TBoxText::Outside(const QString& Text) {
  FShown += VisibleValue(Text);
  FPlain += Text;
  return *this;
}

TBoxText SentenceBox(const QString& Sentence, const QString& Kit, const std::string& Why, const QString& Left) {
  TBoxText text;
  QString sentence = Sentence;
  while (!sentence.isEmpty() && sentence.back().isSpace()) sentence.chop(1);
  if (!sentence.isEmpty()) text.Own(sentence + QLatin1Char('\n'));
  text.Own(Kit);
  if (!Why.empty()) text.Own(QStringLiteral("\n")).Outside(QString::fromStdString(Why));
  if (!Left.isEmpty()) text.Own(QStringLiteral("\n") + Left);
  return text;
}

TAnswer TQtDialogs::MessageBox(QWidget* Parent, TBoxKind Kind, const QString& Text) {
  return MessageBoxShown(Parent, Kind, VisibleText(Text));
}

TAnswer TQtDialogs::MessageBoxShown(QWidget* Parent, TBoxKind Kind, const QString& Text) {
  QString shown = Text;
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  AppendDialogLog(Kind, shown);
  QMessageBox box(IconOf(Kind), QCoreApplication::applicationName(), shown, QMessageBox::NoButton,
                  Parent);
  box.setObjectName(QStringLiteral("MessageBox"));
  // The box wraps a text whose lines make it wider than half the screen
  // (at most 500 pixels) wherever it likes, inside a word too. Lines are
  // broken here instead, between words, narrow enough that it never has
  // to: what the box takes beside its text (margins, the icon) is measured
  // with no text, and a few pixels are kept for the label's own rounding.
  const int soft = std::min(BoxArea(Parent).width() / 2, 500);
  box.setText(QString());
  box.layout()->activate();
  const int beside = box.layout()->totalMinimumSize().width();
  box.setText(BreakAtBlanks(shown, box.fontMetrics(), soft - beside - 8));
  // Wide enough for its caption, which the window manager would cut.
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(CaptionWidth(box.windowTitle(), box.font()), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
  }
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  auto [buttons, escAnswer] = ButtonsOf(Kind);
  std::vector<std::pair<QPushButton*, TAnswer>> made;
  for (const TButton& b : buttons) {
    // One role for every button: the box then keeps them in the order they
    // were added. With their own roles (accept, reject, yes, no) the
    // desktop's button layout would reorder them, so that the screen order
    // no longer matched the order the users read about.
    QPushButton* btn = box.addButton(QString::fromUtf8(b.Text), QMessageBox::ActionRole);
    btn->setObjectName(QString::fromLatin1(b.Name));
    made.emplace_back(btn, b.Answer);
    if (b.Answer == escAnswer) box.setEscapeButton(btn);
  }
  box.setDefaultButton(made.front().first);
  made.front().first->setFocus();
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [btn, answer] : made) {
    if (btn == clicked) return answer;
  }
  return escAnswer;
}

bool TQtDialogs::InputBox(QWidget* Parent, const QString& Title, const QString& Prompt, QString& Value,
                          const TInputCheck& Check) {
  TCheckedInputDialog d(Parent, Check);
  d.setObjectName(QStringLiteral("InputBox"));
  d.setWindowTitle(Title);
  d.setLabelText(Prompt);
  d.setTextValue(Value);
  d.setOkButtonText(kOk);
  d.setCancelButtonText(kCancel);
  // Wide enough for its caption, which often carries the question, and
  // for the frame's buttons beside it.
  // (its layout sets the box's own minimum, so the edit field is widened).
  if (auto* edit = d.findChild<QLineEdit*>())
    edit->setMinimumWidth(std::max(280, d.fontMetrics().horizontalAdvance(Title) + 120));
  if (d.exec() != QDialog::Accepted) return false;
  Value = d.textValue();
  return true;
}

QString TQtDialogs::SaveFileName(QWidget* Parent, const TFileDialogSpec& Spec) {
  QFileDialog* d = MakeFileDialog(Parent, Spec);
  d->setAcceptMode(QFileDialog::AcceptSave);
  d->setFileMode(QFileDialog::AnyFile);
  d->setLabelText(QFileDialog::Accept, QStringLiteral("保存"));
  return RunFileDialog(d);
}

QString TQtDialogs::OpenFileName(QWidget* Parent, const TFileDialogSpec& Spec) {
  QFileDialog* d = MakeFileDialog(Parent, Spec);
  d->setAcceptMode(QFileDialog::AcceptOpen);
  d->setFileMode(QFileDialog::ExistingFile);
  d->setLabelText(QFileDialog::Accept, QStringLiteral("開く"));
  return RunFileDialog(d);
}

QString TQtDialogs::FolderName(QWidget* Parent, const TFileDialogSpec& Spec) {
  TFolderDialog d(Parent, Spec);
  d.exec();
  return d.Chosen();
}

}  // namespace castra::ui
