/*
 * Keeps one process-wide hook that decides, on each call, whether a warning goes to a modal box or
 * to a callback.
 */
#include "platform/MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

#include <utility>

namespace {

MessageBoxHook& Hook() {
    static MessageBoxHook hook;
    return hook;
}

}  // namespace

void ShowMessageBox(QWidget* parent, const QString& text) {
    if (Hook()) {
        Hook()(text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

void SetMessageBoxHook(MessageBoxHook hook) {
    Hook() = std::move(hook);
}

QString ApplicationTitle() {
    // completeBaseName cuts only the last suffix: a file named tool.1.exe gives tool.1.
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
