/*
 * Prepares a terminal window in a fixed order: hold a port, write the settings file, construct the
 * dialog from it, then enter port 0 through the dialog's own edit and focus handler. The held
 * socket lives until the function returns, so the stored port stays taken throughout.
 */
#include "bench/flood/BenchWindow.h"

#include "ui/app/TerminalApp.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/terminal/TerminalDialog.h"

#include <QDir>
#include <QHostAddress>
#include <QSettings>
#include <QUdpSocket>

std::unique_ptr<TerminalDialog> OpenBenchWindow(const QString& configFolder, int flags, bool replyRules) {
    QUdpSocket heldPort;
    heldPort.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress);
    TerminalServices services = TerminalApp::RealServices().terminal;
    services.dialogs.showMessage = [](QWidget*, const QString&) {};
    services.settings = SettingsLocation::File(QDir(configFolder).filePath(QStringLiteral("WIRELARK.conf")));
    {
        // The inner scope destroys QSettings, which writes the file out, before the dialog is
        // constructed.
        QSettings settings(services.settings.iniFile, QSettings::IniFormat);
        settings.setValue("Settings/Lport", QString::number(heldPort.localPort()));
        settings.setValue("Settings/Flags", QString::number(flags));
        if (replyRules) {
            settings.setValue("Options/ReplyRules", QStringLiteral("true"));
        }
    }
    auto dialog = std::make_unique<TerminalDialog>(services);
    dialog->controlAs<LineEdit>(TerminalControl::LocalPort)->setText(QStringLiteral("0"));
    dialog->OnLocalPortKillFocus();
    dialog->show();
    return dialog;
}
