#pragma once

// Marks a text of the core that a user reads. The core has no Qt: the text
// stays English here, and the Qt layer shows it through
// QCoreApplication::translate(context, text). lupdate collects these marks
// when told the marker stands for QT_TRANSLATE_NOOP:
//   lupdate -tr-function-alias QT_TRANSLATE_NOOP+=WIRELARK_TRANSLATE_NOOP
#define WIRELARK_TRANSLATE_NOOP(context, text) text
