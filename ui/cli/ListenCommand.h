#pragma once

#include <QStringList>

// wirelark listen: prints every datagram that arrives on a port.
class ListenCommand {
public:
    static int Run(const QStringList& arguments);
};
