#include "ui/dialogkit/MessageBox.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

void ShowMessageBox(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, ApplicationTitle(), text, QMessageBox::Ok, parent);
    box.exec();
}

QString ApplicationTitle() {
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}
