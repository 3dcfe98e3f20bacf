/*
 * Converts between lists of strings and quoted comma lines, and pairs titles with data for look-up
 * by title. CsvToStrings drives a cursor over the line, which takes one item per call and steps
 * past the comma after it. TCsvItems pairs its two lists by position and keeps an index of
 * lower-case titles beside them, which has to follow each change to the titles. Lists of unequal
 * length are accepted; a missing data item raises only when it is asked for.
 */
#include "Castra/csvif/CsvText.h"

#include "Castra/core/JobAbort.h"

namespace castra::csvif {

namespace {

// Blanks and control characters (the zero byte ends the line before).
bool IsBlank(char C) { return static_cast<unsigned char>(C) <= ' '; }

std::string Folded(std::string_view Text) {
  std::string out(Text);
  for (char& c : out) {
    // UTF-8 bytes from 0x80 up fall outside this range, so multi-byte characters stay whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Removes the last UTF-8 character of Text.
void DropLastCharacter(std::string& Text) {
  while (!Text.empty() && (static_cast<unsigned char>(Text.back()) & 0xC0) == 0x80) Text.pop_back();
  // The loop took the continuation bytes; this takes the lead byte, or a lone ASCII one.
  if (!Text.empty()) Text.pop_back();
}

// The reading rule, one item at a time.
class TCommaReader {
 public:
  // Keeps a view, so the line must outlive the reader. A line of blanks is at its end at once and
  // gives no items.
  explicit TCommaReader(std::string_view Line) : FLine(Line.substr(0, Line.find('\0'))) { SkipBlanks(); }

  bool AtEnd() const { return FPos >= FLine.size(); }

  // Call only while AtEnd is false, as the first byte is read unchecked. An empty item still
  // consumes its comma, so a,,b gives a, an empty item and b.
  std::string NextItem() {
    std::string item = FLine[FPos] == '"' ? Quoted() : Unquoted();
    SkipBlanks();
    if (!AtEnd() && FLine[FPos] == ',') {
      // Tested before blanks are skipped: only a comma that is the very last byte counts.
      FTrailingEmpty = FPos + 1 == FLine.size();
      ++FPos;
      SkipBlanks();
    }
    return item;
  }
  // True once when the comma just passed ended the line.
  bool TakeTrailingEmpty() {
    const bool was = FTrailingEmpty;
    FTrailingEmpty = false;
    return was;
  }

 private:
  void SkipBlanks() {
    while (!AtEnd() && IsBlank(FLine[FPos])) ++FPos;
  }
  std::string Unquoted() {
    const std::size_t start = FPos;
    while (!AtEnd() && !IsBlank(FLine[FPos]) && FLine[FPos] != ',') ++FPos;
    return std::string(FLine.substr(start, FPos - start));
  }
  std::string Quoted() {
    std::string item;
    for (++FPos; !AtEnd(); ++FPos) {
      if (FLine[FPos] != '"') {
        item += FLine[FPos];
      } else if (FPos + 1 < FLine.size() && FLine[FPos + 1] == '"') {
        item += '"';
        ++FPos;
      } else {
        // Text may follow without a comma: "a"b reads as two items, a and b.
        ++FPos;
        return item;
      }
    }
    DropLastCharacter(item);  // no closing quote
    return item;
  }

  std::string_view FLine;
  std::size_t FPos = 0;
  bool FTrailingEmpty = false;
};

}  // namespace

std::string DoubleQuateProcess(std::string_view Text) {
  std::string out;
  out.reserve(Text.size() + 2);
  for (char c : Text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out;
}

std::string StringsToCsv(const kovel::Lines& Items) {
  std::string out;
  for (std::size_t i = 0; i < Items.size(); ++i) {
    if (i > 0) out += ',';
    // Empty items get their quotes too, so later ones keep their positions.
    out += '"';
    for (char c : Items[i]) {
      if (c == '\0') continue;
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

kovel::Lines CsvToStrings(std::string_view Line) {
  kovel::Lines items;
  TCommaReader reader(Line);
  auto add = [&items](std::string Item) {
    // Checked before the push: item 100000 is kept, the next one raises.
    if (items.size() >= kMaxLineItems)
      throw EJobAbort("too many items in a CSV line (more than " + std::to_string(kMaxLineItems) + ")");
    items.push_back(std::move(Item));
  };
  while (!reader.AtEnd()) {
    add(reader.NextItem());
    if (reader.TakeTrailingEmpty()) add(std::string());
  }
  return items;
}

std::string CsvErrorText(std::string_view Message) {
  std::string out(Message);
  for (char& c : out) {
    if (c == ',') c = '.';
    if (c == '"') c = ' ';
  }
  return out;
}

std::string IndexErrorText(std::size_t Index) {
  return "List index out of bounds (" + std::to_string(Index) + ")";
}

TCsvItems::TCsvItems(kovel::Lines Titles, kovel::Lines Data) : FTitles(std::move(Titles)), FData(std::move(Data)) {
  FFirst.reserve(FTitles.size());
  // emplace leaves an existing key alone, so the first of several equal titles wins.
  for (std::size_t i = 0; i < FTitles.size(); ++i) FFirst.emplace(Folded(FTitles[i]), i);
}

void TCsvItems::Add(std::string Title, std::string Data) {
  // Must precede the pushes: it needs the old size and the title before it is moved from.
  FFirst.emplace(Folded(Title), FTitles.size());
  FTitles.push_back(std::move(Title));
  FData.push_back(std::move(Data));
}

void TCsvItems::Prepend(const TCsvItems& Front) {
  // Positions shift, so the object is rebuilt, index included: behind two front items, 0 becomes
  // 2.
  kovel::Lines titles = Front.FTitles, data = Front.FData;
  titles.insert(titles.end(), FTitles.begin(), FTitles.end());
  data.insert(data.end(), FData.begin(), FData.end());
  *this = TCsvItems(std::move(titles), std::move(data));
}

bool TCsvItems::TitleFound(std::string_view Title) const { return FFirst.count(Folded(Title)) > 0; }

std::string TCsvItems::GetDataFromTitle(std::string_view Title) const {
  auto it = FFirst.find(Folded(Title));
  return it == FFirst.end() ? std::string() : DataAt(it->second);
}

std::string TCsvItems::GetDataFromTitleCount(std::string_view Base, int N) const {
  return GetDataFromTitle(std::string(Base) + "_" + std::to_string(N));
}

int TCsvItems::GetMaxCountFromTitle(std::string_view Base) const {
  int n = 0;
  while (n < kMaxTitleCount && TitleFound(std::string(Base) + "_" + std::to_string(n + 1))) ++n;
  return n;
}

const std::string& TCsvItems::DataAt(std::size_t Index) const {
  // The returned reference points into FData; a later Add or Prepend can invalidate it.
  if (Index >= FData.size()) throw EJobAbort(IndexErrorText(Index));
  return FData[Index];
}

}  // namespace castra::csvif
