// The report list: sort state and order, stripes after every change.
#include <gtest/gtest.h>

#include <QHeaderView>
#include <QTest>

#include "Clients/common/ui/ReportList.h"

using castra::ui::TReportList;

namespace {

class ReportListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    list_.SetColumns({{"No", 40}, {"Name", 90}, {"Index", 45}});
    // Added with sorting off, in this order.
    for (const QStringList& row : {QStringList{"003", "beta", "9"}, QStringList{"001", "Alpha", "10"},
                                   QStringList{"005", "ｶﾅ", "100"}, QStringList{"002", "alpha", "2"},
                                   QStringList{"004", "Gamma", "9"}}) {
      list_.AddRow(row);
    }
  }

  void ExpectStriped() {
    for (int i = 0; i < list_.topLevelItemCount(); ++i) {
      for (int c = 0; c < list_.columnCount(); ++c) {
        EXPECT_EQ(list_.topLevelItem(i)->background(c).color(),
                  i % 2 == 0 ? QColor(237, 237, 237) : QColor(252, 252, 252))
            << "row " << i << " column " << c;
      }
    }
  }

  TReportList list_;
};

}  // namespace

TEST_F(ReportListTest, RowsKeepTheirOrderUntilSortingIsSwitchedOn) {
  EXPECT_EQ(list_.ColumnTexts(0), (QStringList{"003", "001", "005", "002", "004"}));
  ExpectStriped();
  list_.SetSorting(true);  // the row-number column, ascending
  EXPECT_EQ(list_.ColumnTexts(0), (QStringList{"001", "002", "003", "004", "005"}));
  ExpectStriped();
  list_.SetSorting(false);
  list_.AddRow({"000", "zeta", "1"});
  EXPECT_EQ(list_.ColumnTexts(0).last(), "000");
  list_.SetSorting(true);
  EXPECT_EQ(list_.ColumnTexts(0).first(), "000");
  ExpectStriped();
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
    ExpectStriped();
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

  list_.AddRow({"006", "delta", "3"});  // sorted in at once
  EXPECT_EQ(list_.ColumnTexts(2), (QStringList{"9", "9", "3", "2", "100", "10"}));
  ExpectStriped();
  delete list_.takeTopLevelItem(0);
  ExpectStriped();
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
  };
  for (const Case& c : cases) {
    const int r = TReportList::CompareText(c.A, c.B);
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A.toStdString() << " / " << c.B.toStdString();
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
}
