#pragma once

#include <QString>
#include <QStringList>

class QBrush;
class QTableWidget;

// The measurement table's logic over the grid alone, so it runs without the
// main window. Cells are addressed (column, row) as the grid's headings read.
namespace pellitra {

inline constexpr int kTableColumns = 5;
inline constexpr int kTableRows = 8; // heading row included

// Makes row 0 and column 0 the grid's fixed heading cells, on the face
// colour: neither selectable nor editable, they keep the texts that Copy
// reads, and the header views show them so that they stay in view as the
// grid scrolls.
void MakeHeadingCells(QTableWidget* grid, const QBrush& face);

// Row 0: an empty corner, then the four column headings.
void WriteTableHeadings(QTableWidget* grid);

// Fills row nextRow with its number and the four box texts as given, and
// returns the row that the next capture fills. From the eighth capture on the
// grid grows, and it scrolls to show the new row.
int CaptureRow(QTableWidget* grid, int nextRow, const QString& lFreqText, const QString& edit1Text,
               const QString& rFreqText, const QString& edit2Text);

// Empties the data cells of rows 1 to 7 (column 0 keeps its numbers), drops
// the rows beyond them, and returns the row the next capture fills.
int ClearTable(QTableWidget* grid);

// Rows 1 to nextRow - 1, each its fields separated by TAB, unended.
QStringList TableRows(const QTableWidget* grid, int nextRow);

// The rows, every one ended by a lone CR.
QString ClipboardText(const QTableWidget* grid, int nextRow);

// Puts text on the clipboard; an empty text leaves the clipboard as it was.
void CopyToClipboard(const QString& text);

} // namespace pellitra
