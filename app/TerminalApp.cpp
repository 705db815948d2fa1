/*
 * Sets up the QApplication and, once a socket check passes, runs the terminal dialog modally until
 * it closes. The constructor has to run before InitInstance, because the message box and the
 * dialog are widgets. A replacement check set through SetSocketLayerCheck takes effect at the next
 * SocketLayerAvailable call.
 */
#include "app/TerminalApp.h"

#include "platform/MessageBox.h"
#include "resources/Resources.h"
#include "resources/Strings.h"
#include "terminal/TerminalDialog.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>

namespace {

TerminalApp::SocketLayerCheck& SocketLayerCheckOverride() {
    static TerminalApp::SocketLayerCheck check;
    return check;
}

}  // namespace

TerminalApp::TerminalApp(int& argc, char** argv)
    : application_(qobject_cast<QApplication*>(QCoreApplication::instance())), ownsApplication_(false) {
    // Qt allows one application object per process, so an existing one is borrowed and the
    // destructor leaves it alone.
    if (application_ == nullptr) {
        application_ = new QApplication(argc, argv);
        ownsApplication_ = true;
    }
    InitWirelarkResources();
    QIcon icon;
    icon.addFile(QStringLiteral(":/icon128_32.png"), QSize(32, 32));
    icon.addFile(QStringLiteral(":/icon128_16.png"), QSize(16, 16));
    QApplication::setWindowIcon(icon);
}

TerminalApp::~TerminalApp() {
    if (ownsApplication_) {
        delete application_;
    }
}

void TerminalApp::SetSocketLayerCheck(SocketLayerCheck check) {
    SocketLayerCheckOverride() = std::move(check);
}

bool TerminalApp::SocketLayerAvailable() {
    // An empty function tests false, so setting one brings back the real socket probe.
    if (SocketLayerCheckOverride()) {
        return SocketLayerCheckOverride()();
    }
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (descriptor < 0) {
        return false;
    }
    ::close(descriptor);
    return true;
}

int TerminalApp::InitInstance() {
    if (!SocketLayerAvailable()) {
        ShowMessageBox(nullptr, QString::fromLatin1(Strings::SocketsInitFailed));
        return 0;
    }
    TerminalDialog terminal;
    terminal.DoModal();
    return 0;
}
