#include "platform/HelpEngine.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <utility>

namespace {

HelpOpenHook& OpenHook() {
    static HelpOpenHook hook;
    return hook;
}

QString& FileOverride() {
    static QString path;
    return path;
}

}  // namespace

QString HelpFilePath() {
    const QFileInfo executable(QCoreApplication::applicationFilePath());
    return executable.dir().filePath(executable.completeBaseName() + QStringLiteral(".html"));
}

bool ShowHelpTopic(unsigned topic) {
    const QString path = FileOverride().isEmpty() ? HelpFilePath() : FileOverride();
    if (!QFileInfo(path).isFile()) {
        return false;
    }
    QUrl url = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath());
    url.setFragment(QString::number(topic));
    if (OpenHook()) {
        OpenHook()(url);
        return true;
    }
    return QDesktopServices::openUrl(url);
}

void SetHelpOpenHook(HelpOpenHook hook) {
    OpenHook() = std::move(hook);
}

void SetHelpFileOverride(const QString& path) {
    FileOverride() = path;
}
