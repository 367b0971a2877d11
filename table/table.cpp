#include "table/table.h"

#include "platform/numtext.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHeaderView>
#include <QTableWidget>

#include <array>

namespace pellitra {

namespace {

constexpr QChar kTab = u'\t';
constexpr QChar kCr = u'\r';

// A heading cell's text as its header section shows it. Without an item of
// its own a row's section would show Qt's own row number.
void ShowInHeader(QTableWidget* grid, int column, int row, const QString& text) {
    const bool across = row == 0;
    QTableWidgetItem* section =
        across ? grid->horizontalHeaderItem(column) : grid->verticalHeaderItem(row);
    if (section) {
        section->setText(text);
        return;
    }
    section = new QTableWidgetItem(text); // the grid owns the item
    if (across)
        grid->setHorizontalHeaderItem(column, section);
    else
        grid->setVerticalHeaderItem(row, section);
}

void SetCell(QTableWidget* grid, int column, int row, const QString& text) {
    if (row == 0 || column == 0)
        ShowInHeader(grid, column, row, text);
    if (QTableWidgetItem* item = grid->item(row, column)) {
        item->setText(text);
        return;
    }
    // A heading cell of a grown row takes the look of the corner cell.
    const QTableWidgetItem* corner = grid->item(0, 0);
    QTableWidgetItem* item = nullptr;
    if ((row == 0 || column == 0) && corner) {
        item = corner->clone();
    } else {
        item = new QTableWidgetItem;
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    }
    item->setText(text);
    grid->setItem(row, column, item); // the grid owns the item
}

QString Cell(const QTableWidget* grid, int column, int row) {
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

// Shows row 0 and column 0 in the grid's header views, in the given font, so
// they stay in view as the grid scrolls. The cells keep their texts, and
// every later write to them shows in the headers too.
void FixHeadings(QTableWidget* grid, const QFont& font) {
    for (int row = 0; row < grid->rowCount(); ++row)
        ShowInHeader(grid, 0, row, Cell(grid, 0, row));
    for (int column = 0; column < grid->columnCount(); ++column)
        ShowInHeader(grid, column, 0, Cell(grid, column, 0));
    grid->setRowHidden(0, true);
    grid->setColumnHidden(0, true);
    grid->setCornerButtonEnabled(false);
    QHeaderView* across = grid->horizontalHeader();
    QHeaderView* down = grid->verticalHeader();
    for (QHeaderView* header : {across, down}) {
        header->setFont(font);
        header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        header->setSectionsClickable(false);
        header->setHighlightSections(false);
        header->setSectionResizeMode(QHeaderView::Fixed);
        header->setVisible(true);
    }
    // As tall as a row and as wide as a column: the hidden row 0 and column 0.
    across->setFixedHeight(down->defaultSectionSize());
    down->setFixedWidth(across->defaultSectionSize());
}

} // namespace

void MakeHeadingCells(QTableWidget* grid, const QBrush& face) {
    // A condensed face keeps headings such as "R Frequency" whole in a
    // 64-pixel column.
    QFont headingFont = grid->font();
    headingFont.setStretch(QFont::Condensed);
    for (int row = 0; row < grid->rowCount(); ++row) {
        for (int column = 0; column < grid->columnCount(); ++column) {
            if (row != 0 && column != 0)
                continue;
            auto* cell = new QTableWidgetItem; // owned by the grid
            cell->setFlags(Qt::ItemIsEnabled);
            cell->setBackground(face);
            cell->setFont(headingFont);
            grid->setItem(row, column, cell);
        }
    }
    FixHeadings(grid, headingFont);
}

void WriteTableHeadings(QTableWidget* grid) {
    static const std::array<QString, kTableColumns> headings = {
        QString(), QStringLiteral("L Frequency"), QStringLiteral("L Volume"),
        QStringLiteral("R Frequency"), QStringLiteral("R Volume")};
    for (int column = 0; column < kTableColumns; ++column)
        SetCell(grid, column, 0, headings[column]);
}

int CaptureRow(QTableWidget* grid, int nextRow, const QString& lFreqText, const QString& edit1Text,
               const QString& rFreqText, const QString& edit2Text) {
    const int r = nextRow;
    // A Qt grid holds no cells beyond its rows, so it grows to show row r
    // before the cells are written rather than after.
    if (grid->rowCount() <= r)
        grid->setRowCount(r + 1);
    SetCell(grid, 0, r, FormatInt(r));
    SetCell(grid, 3, r, lFreqText);
    SetCell(grid, 4, r, edit1Text);
    SetCell(grid, 1, r, rFreqText);
    SetCell(grid, 2, r, edit2Text);
    // The row just captured is the one to see, however far down it is: laid
    // out first, so that a grown row is within the scroll range.
    grid->doItemsLayout();
    grid->scrollToItem(grid->item(r, 1));
    return r + 1;
}

int ClearTable(QTableWidget* grid) {
    for (int row = 1; row < kTableRows; ++row)
        for (int column = 1; column < kTableColumns; ++column)
            SetCell(grid, column, row, QString());
    grid->setRowCount(kTableRows);
    return 1;
}

QStringList TableRows(const QTableWidget* grid, int nextRow) {
    QStringList rows;
    for (int r = 1; r < nextRow; ++r) {
        QString row;
        for (int column = 0; column < kTableColumns; ++column) {
            if (column > 0)
                row += kTab;
            row += Cell(grid, column, r);
        }
        rows << row;
    }
    return rows;
}

QString ClipboardText(const QTableWidget* grid, int nextRow) {
    QString text;
    for (const QString& row : TableRows(grid, nextRow))
        text += row + kCr;
    return text;
}

void CopyToClipboard(const QString& text) {
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

} // namespace pellitra
