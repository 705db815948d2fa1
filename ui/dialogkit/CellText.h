#pragma once

#include <QString>

class QTreeWidgetItem;

// A value in a cell of a list: on one line, and whole in its tooltip for
// when the column cuts it short.
namespace CellText {

// The text on one line: line breaks, tabs and the other control characters
// as the escapes of "Text with Escapes" write them.
QString OneLine(const QString& text);

// Shows the value in the item's column on one line, whole in its tooltip.
void Set(QTreeWidgetItem* item, int column, const QString& value);

}  // namespace CellText
