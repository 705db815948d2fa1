/*
 * Locates the HTML help file beside the executable and builds a local URL to a topic in it.
 */
#include "platform/HelpEngine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

QString HelpFilePath() {
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    // Only the last suffix goes: tool.v2.bin gives tool.v2.html.
    return executable.dir().filePath(executable.completeBaseName() + QStringLiteral(".html"));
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
