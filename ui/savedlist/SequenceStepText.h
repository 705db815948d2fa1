#pragma once

#include "core/savedlist/SavedEntry.h"

#include <QString>

// A step of a sequence in words, in the columns a list shows it in: what
// it does ("send", "wait", "expect"), what with, and where to.
namespace SequenceStepText {

QString Action(const SequenceStep& step);
// "'reset'", "Hex Bytes: 01 06 00 01", "200 ms", "a reply containing 'OK'
// within 500 ms".
QString Detail(const SequenceStep& step);
// The step's own "to", or empty.
QString To(const SequenceStep& step);

}  // namespace SequenceStepText
