/*
 * Maps a datagram's form to its word in the files and back; a new form needs a branch in both
 * functions.
 */
#include "core/listfile/ListFormat.h"

namespace ListFormat {

std::string_view FormName(SendBytesForm form) {
    switch (form) {
    case SendBytesForm::TextWithEscapes:
        return EscapesForm;
    case SendBytesForm::HexBytes:
        return HexForm;
    case SendBytesForm::Text:
        break;
    }
    // Being outside the switch, this also answers for a value that is no enumerator.
    return TextForm;
}

std::optional<SendBytesForm> FormNamed(std::string_view name) {
    if (name == TextForm) {
        return SendBytesForm::Text;
    }
    if (name == EscapesForm) {
        return SendBytesForm::TextWithEscapes;
    }
    if (name == HexForm) {
        return SendBytesForm::HexBytes;
    }
    return std::nullopt;
}

}  // namespace ListFormat
