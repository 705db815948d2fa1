#pragma once

#include "core/payload/ByteForms.h"

#include <QString>

#include <array>

// The forms of a datagram by the names the send buffer's menu gives them.
namespace SavedFormNames {

constexpr std::array<SendBytesForm, 3> Forms = {SendBytesForm::Text, SendBytesForm::TextWithEscapes,
                                                SendBytesForm::HexBytes};

QString Text(SendBytesForm form);

}  // namespace SavedFormNames
