/*
 * Turns a value into one line for a list cell by writing control characters as backslash escapes,
 * and keeps the untouched value in the item's tooltip.
 */
#include "ui/dialogkit/CellText.h"

#include <QTreeWidgetItem>

namespace CellText {

QString OneLine(const QString& text) {
    QString line;
    line.reserve(text.size());
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        if (code == u'\r') {
            line += QStringLiteral("\\r");
        } else if (code == u'\n') {
            line += QStringLiteral("\\n");
        } else if (code == u'\t') {
            line += QStringLiteral("\\t");
        } else if (code < 0x20 || code == 0x7F) {
            // Two digits even for small codes: 0x01 gives \x01 and 0x1B gives \x1B. Only the
            // digits are put in upper case.
            line += QStringLiteral("\\x") + QString::number(code, 16).rightJustified(2, QLatin1Char('0')).toUpper();
        } else {
            line += character;
        }
    }
    return line;
}

void Set(QTreeWidgetItem* item, int column, const QString& value) {
    item->setText(column, OneLine(value));
    item->setToolTip(column, value);
}

}  // namespace CellText
