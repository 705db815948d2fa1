/*
 * Sets up the Qt application and runs the terminal window in it. The constructor prepares the
 * application object, resources, translations and icon, so it has to run before InitInstance().
 * That refuses leftover arguments, then passes the real services to the static overload, which
 * takes any set of services and so can also run with substitutes.
 */
#include "ui/app/TerminalApp.h"

#include "resources/Resources.h"
#include "resources/Strings.h"
#include "ui/dialogkit/HelpEngine.h"
#include "ui/dialogkit/MessageBox.h"
#include "ui/discovery/DiscoveryEndpoints.h"
#include "ui/shell/Translations.h"
#include "ui/system/DatagramSocket.h"
#include "ui/terminal/TerminalDialog.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QIcon>

#include <cstdio>

TerminalApp::TerminalApp(int& argc, char** argv)
    : application_(qobject_cast<QApplication*>(QCoreApplication::instance())), ownsApplication_(false) {
    // An application that already exists is used and left alive; one made here is deleted by the
    // destructor. QApplication keeps the reference to argc, so the caller's argc and argv must
    // outlive it.
    if (application_ == nullptr) {
        application_ = new QApplication(argc, argv);
        ownsApplication_ = true;
    }
    InitWirelarkResources();
    InstallTranslations();
    // Paths that begin with ':/' are looked up in Qt's resource system, so the resources must be
    // registered by now.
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

AppServices TerminalApp::RealServices() {
    AppServices services;
    DialogServices& dialogs = services.terminal.dialogs;
    dialogs.showMessage = ShowMessageBox;
    dialogs.askQuestion = AskQuestion;
    // The empty third argument names no starting folder or file. A cancelled dialog gives a null
    // string.
    dialogs.chooseSaveFile = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, QString(), filter);
    };
    dialogs.chooseOpenFile = [](QWidget* parent, const QString& caption, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
    };
    dialogs.helpFile = HelpFilePath();
    dialogs.openUrl = QDesktopServices::openUrl;
    services.terminal.discovery = RealDiscoveryEndpoints();
    services.terminal.settings = SettingsLocation::Native();
    services.socketLayerAvailable = SocketLayerAvailable;
    return services;
}

int TerminalApp::InitInstance() {
    // Whatever is left once the toolkit took its own options is no argument
    // of the window's.
    const QStringList arguments = QCoreApplication::arguments();
    // The first entry is the program's name, so a size of 2 already means one argument too many;
    // only the first extra is named.
    if (arguments.size() > 1) {
        const QString message =
            QCoreApplication::translate("TerminalApp",
                                        "unknown argument '%1'; 'wirelark --help' lists the commands and options")
                .arg(arguments[1]);
        std::fprintf(stderr, "wirelark: %s\n", message.toLocal8Bit().constData());
        return 2;
    }
    return InitInstance(RealServices());
}

int TerminalApp::InitInstance(const AppServices& services) {
    if (!services.socketLayerAvailable()) {
        services.terminal.dialogs.showMessage(nullptr,
                                              QCoreApplication::translate("Strings", Strings::SocketsInitFailed));
        return 0;
    }
    TerminalDialog terminal(services.terminal);
    terminal.DoModal();
    return 0;
}
