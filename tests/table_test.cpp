/*
 * Drives the capture table in two ways: directly through CaptureRow, ClearTable, ClipboardText and
 * CopyToClipboard on a bare grid, and through button clicks on the real window. The state shared
 * between the calls is the next row to write: a capture takes it and returns its successor, a
 * clear returns 1, and the clipboard text depends on it to know which rows hold data. Row 0 holds
 * the headings and column 0 the row numbers, so captured values begin at row 1, column 1. The
 * window cases repeat the checks where locale, focus, scrolling and layout matter.
 */
#include "platform/messages.h"
#include "table/table.h"
#include "tests/support/window_fixture.h"
#include "ui/mform.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The grid as the main window starts it: 5 x 8 with its headings.
class TableTest : public ::testing::Test {
protected:
    // Members are built before this body runs, so grid already has its rows and columns when the
    // headings are written.
    TableTest() { pellitra::WriteTableHeadings(&grid); }

    // Takes column before row, the reverse of QTableWidget::item. A cell without an item reads as
    // an empty string, so a comparison with QString() passes both for a cell never written and for
    // one that was emptied.
    QString Cell(int column, int row) const {
        const QTableWidgetItem* item = grid.item(row, column);
        return item ? item->text() : QString();
    }

    // The arguments follow the boxes, not the columns: the first pair lands in columns 3 and 4,
    // the second in columns 1 and 2. The returned row is kept, so successive calls fill successive
    // rows.
    int Capture(const QString& lFreq, const QString& edit1, const QString& rFreq,
                const QString& edit2) {
        nextRow = pellitra::CaptureRow(&grid, nextRow, lFreq, edit1, rFreq, edit2);
        return nextRow;
    }

    QTableWidget grid{pellitra::kTableRows, pellitra::kTableColumns};
    int nextRow = 1;
};

TEST_F(TableTest, HeadingsFillRowZero) {
    const QStringList expected = {QString(), "L Frequency", "L Volume", "R Frequency", "R Volume"};
    for (int column = 0; column < pellitra::kTableColumns; ++column)
        EXPECT_EQ(Cell(column, 0), expected[column]) << column;
    EXPECT_FALSE(grid.item(0, 1)->flags() & Qt::ItemIsEditable);
}

TEST_F(TableTest, CaptureWritesEachBoxIntoItsColumn) {
    // LFreqEdit and Edit1 are the right channel, RFreqEdit and Edit2 the left.
    Capture("440", "-3.5", "1000", "35.9868109890716");
    EXPECT_EQ(nextRow, 2);
    EXPECT_EQ(Cell(0, 1), "1");
    EXPECT_EQ(Cell(1, 1), "1000");
    EXPECT_EQ(Cell(2, 1), "35.9868109890716");
    EXPECT_EQ(Cell(3, 1), "440");
    EXPECT_EQ(Cell(4, 1), "-3.5");
    EXPECT_FALSE(grid.item(1, 2)->flags() & Qt::ItemIsEditable);
}

TEST_F(TableTest, GridGrowsFromTheEighthCapture) {
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        Capture(QString::number(k), "a", "b", "c");
        EXPECT_EQ(Cell(0, k), QString::number(k));
        EXPECT_EQ(Cell(3, k), QString::number(k));
        // Row k needs k + 1 rows in all: the seventh capture still fits the initial 8, the eighth
        // makes 9 and the tenth 11.
        EXPECT_EQ(grid.rowCount(), k < 8 ? 8 : k + 1);
    }
}

TEST_F(TableTest, ClearKeepsColumnZeroAndRestartsAtRowOne) {
    for (int k = 1; k <= 3; ++k)
        Capture("1", "2", "3", "4");
    nextRow = pellitra::ClearTable(&grid);
    EXPECT_EQ(nextRow, 1);
    for (int row = 1; row < pellitra::kTableRows; ++row) {
        SCOPED_TRACE(row);
        // Rows never captured have no number to keep.
        EXPECT_EQ(Cell(0, row), row <= 3 ? QString::number(row) : QString());
        for (int column = 1; column < pellitra::kTableColumns; ++column)
            EXPECT_EQ(Cell(column, row), QString()) << column;
    }
    EXPECT_EQ(Cell(1, 0), "L Frequency");
    // With the next row back at 1 there is nothing to copy, although column 0 still holds the
    // numbers 1 to 3.
    EXPECT_EQ(pellitra::ClipboardText(&grid, nextRow), QString());

    for (int k = 1; k <= 2; ++k) {
        Capture("r" + QString::number(k), "", "", "");
        EXPECT_EQ(Cell(3, k), "r" + QString::number(k));
    }
    // Two captures after the clear refill rows 1 and 2 only; row 3 keeps its old number beside
    // empty cells.
    EXPECT_EQ(Cell(0, 3), "3");
    EXPECT_EQ(Cell(3, 3), QString());
}

TEST_F(TableTest, ClearDropsTheGrownRows) {
    for (int k = 1; k <= 9; ++k)
        Capture("1", "2", "3", "4");
    // Nine captures and the heading row make 10, so the clear has rows 8 and 9 to drop while row 7
    // stays with its number.
    ASSERT_EQ(grid.rowCount(), 10);
    nextRow = pellitra::ClearTable(&grid);
    EXPECT_EQ(grid.rowCount(), 8);
    EXPECT_EQ(Cell(0, 7), "7");
    EXPECT_EQ(Cell(4, 7), QString());
    Capture("x", "", "", "");
    EXPECT_EQ(Cell(3, 1), "x");
}

TEST_F(TableTest, ClipboardTextIsTabSeparatedWithALoneCrPerRow) {
    Capture("1000", "35.9868109890716", "1000", "35.9868109890716");
    // A typed value never applied with Enter and a volume in a comma locale,
    // both taken as the boxes show them.
    Capture("12.5", "-6,02059991327962", "44", "35,9868109890716");
    const QString text = pellitra::ClipboardText(&grid, nextRow);
    EXPECT_EQ(text, QStringLiteral("1\t1000\t35.9868109890716\t1000\t35.9868109890716\r"
                                   "2\t44\t35,9868109890716\t12.5\t-6,02059991327962\r"));

    pellitra::CopyToClipboard(text);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text);
}

TEST_F(TableTest, FieldsAreCopiedVerbatim) {
    Capture("a\"b", " 1 ", "x;y", "");
    // Quotes, semicolons and outer spaces pass through without quoting or trimming, and the empty
    // volume still takes its place, leaving two tabs side by side.
    EXPECT_EQ(pellitra::ClipboardText(&grid, nextRow), QStringLiteral("1\tx;y\t\ta\"b\t 1 \r"));
}

TEST_F(TableTest, CopyingAnEmptyTableKeepsTheClipboard) {
    QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
    pellitra::CopyToClipboard(pellitra::ClipboardText(&grid, nextRow));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");

    Capture("1", "2", "3", "4");
    nextRow = pellitra::ClearTable(&grid);
    pellitra::CopyToClipboard(pellitra::ClipboardText(&grid, nextRow));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
}

// The table's buttons on the real main window, in a locale with a decimal comma.
class WindowTableTest : public pellitra::test::WindowFixture {
protected:
    WindowTableTest() : WindowFixture(QLocale(QLocale::German, QLocale::Germany)) {}
    void SetUp() override {
        WindowFixture::SetUp();
        // A skip or fatal failure in the base set-up returns only from that function, so without
        // this check the lookup below would run with no window made.
        if (IsSkipped() || HasFatalFailure())
            return;
        grid = Child<QTableWidget>("AudiogramGrid");
    }
    void Click(const char* button) {
        QTest::mouseClick(Child<QPushButton>(button), Qt::LeftButton);
    }

    // Points into the window's own widgets, so it is valid only until TearDown destroys the form.
    QTableWidget* grid = nullptr;
};

TEST_F(WindowTableTest, CapturesTheBoxesAsShownAndCopiesThem) {
    for (int column = 1; column < pellitra::kTableColumns; ++column)
        EXPECT_EQ(grid->item(0, column)->text(),
                  QStringList({"L Frequency", "L Volume", "R Frequency", "R Volume"})[column - 1]);
    Click("Button1");
    // Typed into the box but never applied with Enter.
    QLineEdit* rightFreq = Child<QLineEdit>("LFreqEdit");
    rightFreq->setFocus();
    // Selecting the old text makes the typed digits replace it rather than join it.
    rightFreq->selectAll();
    QTest::keyClicks(rightFreq, "25");
    ASSERT_EQ(rightFreq->text(), "25");
    Click("Button1");

    QGuiApplication::clipboard()->setText("earlier");
    Click("Button3");
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral("1\t1000\t35,9868109890716\t1000\t35,9868109890716\r"
                             "2\t1000\t35,9868109890716\t25\t35,9868109890716\r"));

    // Cleared: nothing to copy, and the clipboard keeps what it held.
    Click("Button2");
    // A known marker replaces the text copied above, so any write by the next copy would show.
    QGuiApplication::clipboard()->setText("earlier");
    Click("Button3");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "earlier");
    EXPECT_EQ(grid->item(2, 0)->text(), "2");
    ExpectNoMessages();
}

// Scrolled to its last row, the grid still shows the headings above the data
// and each visible row's number beside it.
TEST_F(WindowTableTest, HeadingsStayInViewWhenTheGridScrolls) {
    for (int k = 1; k <= 12; ++k)
        Click("Button1");
    const QRect headingRow = grid->horizontalHeader()->geometry();
    QWidget* cells = grid->viewport();
    const QPoint over = cells->rect().center();
    for (int notch = 0; notch < 10; ++notch) {
        // A delta of -120 is one standard wheel notch downwards; sendEvent delivers it before
        // returning, so the position can be read straight after the loop.
        QWheelEvent wheel(over, cells->mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(cells, &wheel);
    }
    // The row now at the viewport's top edge proves that scrolling took place; otherwise the
    // header checks below would pass on a grid that never moved.
    const int top = grid->rowAt(0);
    ASSERT_GT(top, 2) << "the wheel did not scroll the grid";

    EXPECT_EQ(grid->horizontalHeader()->geometry(), headingRow);
    EXPECT_TRUE(grid->horizontalHeader()->isVisible());
    const QAbstractItemModel* model = grid->model();
    for (int column = 1; column < pellitra::kTableColumns; ++column)
        EXPECT_EQ(model->headerData(column, Qt::Horizontal),
                  QStringList({"L Frequency", "L Volume", "R Frequency", "R Volume"})[column - 1]);
    const QHeaderView* numbers = grid->verticalHeader();
    for (int y = 1; y < cells->height(); y += 21) {
        const int row = numbers->logicalIndexAt(y);
        // logicalIndexAt gives -1 below the last row, which ends the walk down the viewport.
        if (row < 0)
            break;
        EXPECT_EQ(row, grid->rowAt(y));
        // Qt's default vertical header counts from 1 and would label row 3 as 4; here the label
        // must equal the row index, because row 0 is the heading row.
        EXPECT_EQ(model->headerData(row, Qt::Vertical).toString(), QString::number(row));
    }
    // Cleared, the numbers stay beside the rows, as the cells keep them.
    Click("Button2");
    EXPECT_EQ(model->headerData(3, Qt::Vertical).toString(), "3");
    EXPECT_EQ(grid->item(3, 0)->text(), "3");
}

// Each capture leaves its own row in view, the tenth too, which a grid that
// stays at its top hides; nothing gets selected on the way.
TEST_F(WindowTableTest, EachCaptureShowsItsRow) {
    const QRect cells = grid->viewport()->rect();
    for (int k = 1; k <= 12; ++k) {
        SCOPED_TRACE(k);
        Click("Button1");
        // Lets pending layout and scrolling finish before the row's rectangle is measured.
        QCoreApplication::processEvents();
        const QRect row = grid->visualItemRect(grid->item(k, 1));
        // Both rectangles are in viewport coordinates, and contains() demands the whole cell, so a
        // row cut off at the edge fails.
        EXPECT_TRUE(cells.contains(row))
            << "row " << k << " at y " << row.y() << " of " << cells.height();
    }
    EXPECT_TRUE(grid->selectedItems().isEmpty());
    EXPECT_EQ(grid->item(10, 1)->text(), "1000");
}

TEST_F(WindowTableTest, GrownRowsShowAndClearHidesThem) {
    for (int k = 1; k <= 9; ++k)
        Click("Button1");
    EXPECT_EQ(grid->rowCount(), 10);
    EXPECT_EQ(grid->item(9, 0)->text(), "9");
    // A grown row's number cell looks like the other heading cells.
    EXPECT_EQ(grid->item(9, 0)->background(), grid->item(1, 0)->background());
    EXPECT_FALSE(grid->item(9, 0)->flags() & Qt::ItemIsSelectable);
    EXPECT_FALSE(grid->item(9, 1)->flags() & Qt::ItemIsEditable);
    Click("Button2");
    EXPECT_EQ(grid->rowCount(), 8);
    Click("Button1");
    EXPECT_EQ(grid->item(1, 1)->text(), "1000");
    // Row 1 filled and row 2 empty show that the window's own next row restarted with the clear.
    EXPECT_EQ(grid->item(2, 1)->text(), QString());
}

} // namespace
