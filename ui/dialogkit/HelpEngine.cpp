/*
 * Derives the help file's path from the executable's and builds the local address of a topic in
 * it. The path may name no file: HelpTopicAddress is where that is checked.
 */
#include "ui/dialogkit/HelpEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString HelpFilePath() {
    return HelpFileFor(QCoreApplication::applicationFilePath());
}

QString HelpFileFor(const QString& executablePath) {
    const QFileInfo executable(executablePath);
    const QString name = executable.completeBaseName();
    const QString beside = executable.dir().filePath(name + QStringLiteral(".html"));
    const QString installed =
        QDir::cleanPath(executable.dir().filePath(QStringLiteral("../share/doc/%1/%1.html").arg(name)));
    // The file beside the program wins, and is also the answer when neither exists. For
    // /usr/bin/app the installed one is /usr/share/doc/app/app.html.
    return QFileInfo(beside).isFile() || !QFileInfo(installed).isFile() ? beside : installed;
}

std::optional<QUrl> HelpTopicAddress(const QString& helpFile, unsigned topic) {
    const QFileInfo file(helpFile);
    if (!file.isFile()) {
        return std::nullopt;
    }
    QUrl address = QUrl::fromLocalFile(file.absoluteFilePath());
    address.setFragment(QString::number(topic));
    return address;
}
