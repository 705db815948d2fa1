#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "ui/system/NetworkInterfaces.h"
#include "ui/settings/SettingsStore.h"

#include <QString>

#include <cstdint>
#include <functional>

class QUrl;
class QWidget;

// Where the Find dialog sends its queries and which local ports it tries for
// the replies, the second when the first is taken. A query for the broadcast
// address goes out by each of the interfaces listed.
struct DiscoveryEndpoints {
    Ipv4Endpoint destination;
    std::uint16_t firstLocalPort = 0;
    std::uint16_t secondLocalPort = 0;
    InterfaceLister broadcastInterfaces;
};

// What the windows need from outside the program. The application fills it
// with the real ones; tests fill it with their own, so that no box blocks, no
// browser starts, no query leaves the machine and no real settings change.
// The terminal window hands it on to the windows it opens.
struct Services {
    // The program's one message box. It returns once the box is answered.
    std::function<void(QWidget* parent, const QString& text)> showMessage;
    // Asks where to save a file; empty when the user cancels. The filter
    // names the kinds of file as a file dialog lists them.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> chooseSaveFile;
    // F1 opens this file at a topic's anchor in the desktop's browser.
    QString helpFile;
    std::function<bool(const QUrl& address)> openUrl;
    // Whether the system lets the program make an IPv4 datagram socket.
    std::function<bool()> socketLayerAvailable;
    DiscoveryEndpoints discovery;
    SettingsLocation settings;
};
