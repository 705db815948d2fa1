#pragma once

#include "core/payload/ByteForms.h"

#include <string>

// A datagram as the user wrote it: its form and its text (UTF-8), tokens
// and all. It is read into a PayloadTemplate when it is sent.
struct SavedDatagram {
    SendBytesForm form = SendBytesForm::Text;
    std::string data;

    bool operator==(const SavedDatagram&) const = default;
};
