/*
 * Gives each form of a datagram its translated name for display; a value that the switch does not
 * name is shown as "Text".
 */
#include "ui/payload/SavedFormNames.h"

#include <QCoreApplication>

QString SavedFormNames::Text(SendBytesForm form) {
    switch (form) {
    case SendBytesForm::TextWithEscapes:
        return QCoreApplication::translate("SavedFormNames", "Text with Escapes");
    case SendBytesForm::HexBytes:
        return QCoreApplication::translate("SavedFormNames", "Hex Bytes");
    case SendBytesForm::Text:
        break;
    }
    return QCoreApplication::translate("SavedFormNames", "Text");
}
