// The two CSV lines of a packet: the title line names the items, the data
// line holds their values, the n-th value belonging to the n-th title.
//
// Writing (StringsToCsv): every item in double quotes with its inner
// double quotes doubled, items joined by ",". Reading (CsvToStrings), the
// comma-text rule: blanks and control characters between items are
// skipped; a quoted item runs to its closing quote (a doubled quote stands
// for one; without a closing quote it takes the rest of the line less its
// last character); an unquoted item runs to the next comma, blank or
// control character; a line that ends in a comma has a last, empty item;
// the line ends at its first zero byte. Both work on UTF-8 text: the
// gateway converts the CP932 lines of the wire before reading them and
// after writing them, so a double-byte character is never split.
//
// Titles are found without regard to (ASCII) letter case; numbered titles
// (Key_1, Key_2, ...) carry lists of pairs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kovel/Lines.h"

namespace castra::csvif {

// The most items one line may hold; a line with more fails the packet
// ("too many items in a CSV line") before they are made.
inline constexpr std::size_t kMaxLineItems = 100000;
// The highest number a numbered title is counted to.
inline constexpr int kMaxTitleCount = 9999;

// Text with each double quote doubled.
std::string DoubleQuateProcess(std::string_view Text);
// The line of Items. A zero character, which would end the line for its
// reader, is dropped.
std::string StringsToCsv(const kovel::Lines& Items);
// The items of Line (raises EJobAbort past kMaxLineItems).
kovel::Lines CsvToStrings(std::string_view Line);

// The text of a failure as a reply item carries it: "," becomes "." and a
// double quote a blank.
std::string CsvErrorText(std::string_view Message);

// The text of the list's index error ("List index out of bounds (3)").
std::string IndexErrorText(std::size_t Index);

// Titles and data of one packet (or of one reply), with look-ups by title.
class TCsvItems {
 public:
  TCsvItems() = default;
  TCsvItems(kovel::Lines Titles, kovel::Lines Data);

  const kovel::Lines& Titles() const { return FTitles; }
  const kovel::Lines& Data() const { return FData; }

  // Appends one item.
  void Add(std::string Title, std::string Data);
  // Puts the items of Front before these.
  void Prepend(const TCsvItems& Front);

  bool TitleFound(std::string_view Title) const;
  // The data item of the first title equal to Title; "" when there is
  // none; the index error when the data line is too short to hold it.
  std::string GetDataFromTitle(std::string_view Title) const;
  // The same for the title Base + "_" + N.
  std::string GetDataFromTitleCount(std::string_view Base, int N) const;
  // How many of Base_1, Base_2, ... are present without a gap (at most
  // kMaxTitleCount).
  int GetMaxCountFromTitle(std::string_view Base) const;
  // The data item at Index, or the index error.
  const std::string& DataAt(std::size_t Index) const;

 private:
  kovel::Lines FTitles;
  kovel::Lines FData;
  // Title in lower case -> its first position.
  std::unordered_map<std::string, std::size_t> FFirst;
};

}  // namespace castra::csvif
