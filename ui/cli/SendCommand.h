#pragma once

#include <QStringList>

// wirelark send: sends datagrams of text, escaped text or hex bytes, and
// prints what comes back for a while when asked.
class SendCommand {
public:
    static int Run(const QStringList& arguments);
};
