// The report list: sort state and order, stripes after every change, and
// a list of thousands of rows through fills and sorts.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <random>
#include <set>
#include <vector>

#include "Clients/common/ui/ReportList.h"

using castra::ui::TReportList;

namespace {

const QColor kGrey(237, 237, 237);
const QColor kLight(252, 252, 252);

// Shows List and checks the stripe painted under every row on the screen
// that is neither selected nor current (those are tinted), read from the
// pixels at the blank right end of column 1.
void ExpectStriped(TReportList& List) {
  if (!List.isVisible()) {
    List.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&List));
  }
  const QImage shot = List.viewport()->grab().toImage();
  const int x = List.header()->sectionViewportPosition(1) + List.header()->sectionSize(1) - 4;
  int seen = 0;
  for (int i = 0; i < List.topLevelItemCount(); ++i) {
    // By index, not by row: a row's index is a search in Qt's rows.
    const QModelIndex index = List.model()->index(i, 0);
    const QRect place = List.visualRect(index);
    if (!place.isValid() || place.bottom() >= shot.height() / shot.devicePixelRatio() || place.top() < 0) continue;
    ++seen;
    if (List.selectionModel()->isSelected(index) || index == List.currentIndex()) continue;
    const QColor painted = shot.pixelColor(QPoint(x, place.center().y()) * shot.devicePixelRatio());
    EXPECT_EQ(painted, i % 2 == 0 ? kGrey : kLight) << "row " << i << " (" << index.data().toString().toStdString() << ")";
  }
  EXPECT_GT(seen, 0) << "no row on the screen";
}

class ReportListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.SetColumns({{"No", 40}, {"Name", 90}, {"Index", 45}});
    list_.resize(300, 300);
    // Added with sorting off, in this order.
    for (const QStringList& row : {QStringList{"003", "beta", "9"}, QStringList{"001", "Alpha", "10"},
                                   QStringList{"005", "ｶﾅ", "100"}, QStringList{"002", "alpha", "2"},
                                   QStringList{"004", "Gamma", "9"}}) {
      list_.AddRow(row);
    }
  }

  TReportList list_;
};

}  // namespace

TEST_F(ReportListTest, RowsKeepTheirOrderUntilSortingIsSwitchedOn) {
  EXPECT_EQ(list_.ColumnTexts(0), (QStringList{"003", "001", "005", "002", "004"}));
  ExpectStriped(list_);
  list_.SetSorting(true);  // the row-number column, ascending
  EXPECT_EQ(list_.ColumnTexts(0), (QStringList{"001", "002", "003", "004", "005"}));
  ExpectStriped(list_);
  list_.SetSorting(false);
  list_.AddRow({"000", "zeta", "1"});
  EXPECT_EQ(list_.ColumnTexts(0).last(), "000");
  list_.SetSorting(true);
  EXPECT_EQ(list_.ColumnTexts(0).first(), "000");
  ExpectStriped(list_);
}

TEST_F(ReportListTest, FirstClickSortsDescendingTheNextAscendingAsCaseInsensitiveText) {
  list_.SetSorting(true);
  EXPECT_EQ(list_.ColumnTexts(0), (QStringList{"001", "002", "003", "004", "005"}));
  struct Step {
    int Column;
    QStringList Expected;
  };
  const Step steps[] = {
      {2, {"9", "9", "2", "100", "10"}},       // text order: "10" < "100" < "2" < "9"
      {2, {"10", "100", "2", "9", "9"}},
      {1, {"ｶﾅ", "Gamma", "beta", "Alpha", "alpha"}},
      {1, {"Alpha", "alpha", "beta", "Gamma", "ｶﾅ"}},
      {0, {"005", "004", "003", "002", "001"}},  // the row-number column started ascending
  };
  for (const Step& s : steps) {
    list_.ColumnClick(s.Column);
    EXPECT_EQ(list_.SortColumn(), s.Column);
    EXPECT_EQ(list_.ColumnTexts(s.Column), s.Expected) << "column " << s.Column;
    EXPECT_EQ(list_.header()->sortIndicatorSection(), s.Column);
    EXPECT_EQ(list_.header()->sortIndicatorOrder(),
              list_.Ascending(s.Column) ? Qt::AscendingOrder : Qt::DescendingOrder);
    ExpectStriped(list_);
  }
}

TEST_F(ReportListTest, AHeaderClickSortsAndRowsAddedOrRemovedLaterKeepTheStripes) {
  list_.SetSorting(true);
  list_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
  QHeaderView* header = list_.header();
  const int x = header->sectionViewportPosition(2) + header->sectionSize(2) / 2;
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
  EXPECT_EQ(list_.SortColumn(), 2);
  EXPECT_FALSE(list_.Ascending(2));
  EXPECT_EQ(list_.ColumnTexts(0), (QStringList{"003", "004", "002", "005", "001"}));

  // Sorted in at once, a row of a text already there after the others.
  list_.AddRow({"006", "delta", "3"});
  list_.AddRow({"007", "eta", "9"});
  EXPECT_EQ(list_.ColumnTexts(2), (QStringList{"9", "9", "9", "3", "2", "100", "10"}));
  EXPECT_EQ(list_.ColumnTexts(0), (QStringList{"003", "004", "007", "006", "002", "005", "001"}));
  ExpectStriped(list_);
  delete list_.takeTopLevelItem(0);
  ExpectStriped(list_);
}

TEST(ReportList, CompareTextFoldsOnlyAsciiLetters) {
  struct Case {
    QString A, B;
    int Sign;
  };
  const Case cases[] = {
      {"abc", "ABC", 0}, {"a", "B", -1}, {"b", "A", 1},  {"10", "9", -1},
      {"ab", "abc", -1}, {"Z", "ｱ", -1}, {"ä", "Ä", 1}, {"", "", 0},
      {"[", "a", 1},  // '[' sorts after the folded 'A'
      // By code point: a character beyond the first plane after every one
      // in it, the private-use and half-width ones too.
      {QString::fromUcs4(U"\U00020B9F"), QStringLiteral("\uFF71"), 1},
      {QStringLiteral("\uE000"), QString::fromUcs4(U"\U0001F600"), -1},
      {QString::fromUcs4(U"a\U00020B9F"), QString::fromUcs4(U"A\U00020B9F"), 0},
  };
  for (const Case& c : cases) {
    const int r = TReportList::CompareText(c.A, c.B);
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A.toStdString() << " / " << c.B.toStdString();
    const int back = TReportList::CompareText(c.B, c.A);
    EXPECT_EQ((back > 0) - (back < 0), -c.Sign) << c.B.toStdString() << " / " << c.A.toStdString();
  }
}

TEST_F(ReportListTest, ASortKeepsTheSelectedRowsAndTheCurrentOne) {
  list_.SetMultiSelect(true);
  list_.SetSorting(true);
  list_.topLevelItem(1)->setSelected(true);  // 002 alpha
  list_.topLevelItem(3)->setSelected(true);  // 004 Gamma
  list_.setCurrentItem(list_.topLevelItem(3), 0, QItemSelectionModel::NoUpdate);
  list_.ColumnClick(0);  // descending
  QStringList selected;
  for (QTreeWidgetItem* row : list_.selectedItems()) selected << row->text(0);
  selected.sort();
  EXPECT_EQ(selected, (QStringList{"002", "004"}));
  ASSERT_NE(list_.currentItem(), nullptr);
  EXPECT_EQ(list_.currentItem()->text(0), "004");
  // The keys go on from the current row in its new place: 004 is second
  // of five now.
  list_.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list_));
  list_.setFocus();
  QTest::keyClick(&list_, Qt::Key_Down);
  ASSERT_NE(list_.currentItem(), nullptr);
  EXPECT_EQ(list_.currentItem()->text(0), "003");
}

namespace {

// A list of thousands of rows as a program fills it: a row number, a
// name from a few that differ only in case, and a number in text.
QList<QStringList> ManyRows(int Count, unsigned Seed) {
  static const QStringList names{"pump", "Pump", "PUMP", "valve", "ﾊﾞﾙﾌﾞ", "Sensor", "sensor-2", "ﾎﾟﾝﾌﾟ"};
  std::mt19937 random(Seed);
  QList<QStringList> rows;
  for (int i = 0; i < Count; ++i) {
    rows.append({QStringLiteral("%1").arg(i + 1, 5, 10, QChar('0')), names[random() % names.size()],
                 QString::number(random() % 500)});
  }
  std::shuffle(rows.begin(), rows.end(), random);
  return rows;
}

// Rows in the order the list should show: Before stably sorted by Column.
QList<QStringList> SortedLike(QList<QStringList> Before, int Column, bool Ascending) {
  std::stable_sort(Before.begin(), Before.end(), [&](const QStringList& A, const QStringList& B) {
    const int c = TReportList::CompareText(A[Column], B[Column]);
    return Ascending ? c < 0 : c > 0;
  });
  return Before;
}

QList<QStringList> Shown(const TReportList& List) {
  QList<QStringList> rows;
  for (int i = 0; i < List.topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = List.topLevelItem(i);
    rows.append({row->text(0), row->text(1), row->text(2)});
  }
  return rows;
}

std::set<QString> SelectedNumbers(const TReportList& List) {
  std::set<QString> out;
  for (const QTreeWidgetItem* row : List.selectedItems()) out.insert(row->text(0));
  return out;
}

}  // namespace

TEST(ReportListWindow, ALongListStaysInOrderStripedAndSelectedThroughFillsAndSorts) {
  TReportList list;
  list.SetColumns({{"No", 60}, {"Name", 120}, {"Value", 60}});
  list.SetMultiSelect(true);
  list.resize(320, 400);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

  // The first fill keeps the order given, until sorting is switched on.
  const QList<QStringList> first = ManyRows(3000, 7);
  list.SetRows(first);
  EXPECT_EQ(Shown(list), first);
  list.SetSorting(true);
  QList<QStringList> expected = SortedLike(first, 0, true);
  ASSERT_EQ(Shown(list), expected);
  ExpectStriped(list);

  // Every row of one name selected, and a current row among them.
  list.SelectRows([](const QTreeWidgetItem* Row) { return Row->text(1) == "valve"; }, true);
  list.SelectRows([](const QTreeWidgetItem* Row) { return Row->text(0).endsWith('7'); }, false);
  std::set<QString> selected;
  for (const QStringList& row : first) {
    if (row[1] == "valve" && !row[0].endsWith('7')) selected.insert(row[0]);
  }
  ASSERT_FALSE(selected.empty());
  ASSERT_EQ(SelectedNumbers(list), selected);
  const QString current = *std::next(selected.begin(), static_cast<long>(selected.size() / 2));
  list.setCurrentItem(list.findItems(current, Qt::MatchExactly, 0).value(0), 0, QItemSelectionModel::NoUpdate);

  // Clicks: each sort is stable, from the order the last one left.
  struct TClick {
    int Column;
    bool Ascending;
  } clicks[] = {{1, false}, {2, false}, {1, true}, {2, true}, {0, false}};
  for (const TClick& click : clicks) {
    SCOPED_TRACE(click.Column);
    list.ColumnClick(click.Column);
    ASSERT_EQ(list.Ascending(click.Column), click.Ascending);
    expected = SortedLike(expected, click.Column, click.Ascending);
    ASSERT_EQ(Shown(list), expected);
    EXPECT_EQ(SelectedNumbers(list), selected);
    ASSERT_NE(list.currentItem(), nullptr);
    EXPECT_EQ(list.currentItem()->text(0), current);
    // The stripes under the rows at the top, and where the current row went.
    list.scrollToTop();
    ExpectStriped(list);
    list.scrollToItem(list.currentItem());
    ExpectStriped(list);
  }

  // A fill while sorting is on comes sorted by the column and direction
  // of the last click, rows of one text in the order given.
  list.ColumnClick(1);  // descending
  const QList<QStringList> second = ManyRows(2500, 11);
  list.SetRows(second);
  EXPECT_EQ(Shown(list), SortedLike(second, 1, false));
  EXPECT_TRUE(list.selectedItems().isEmpty());
  list.verticalScrollBar()->setValue(list.verticalScrollBar()->maximum());
  ExpectStriped(list);
}
