#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QUrl;
class QWidget;

// What a dialog needs from outside the program: the message box, the file
// chooser and the help browser. The application fills it with the real ones;
// tests fill it with their own, so that no box blocks and no browser starts.
struct DialogServices {
    // The program's one message box. It returns once the box is answered.
    std::function<void(QWidget* parent, const QString& text)> showMessage;
    // Asks a question with these answers, one button each, and returns the
    // index of the one chosen. The last answer is the one that changes
    // nothing: Esc and closing the box give it.
    std::function<int(QWidget* parent, const QString& text, const QStringList& answers)> askQuestion;
    // Asks where to save a file; empty when the user cancels. The filter
    // names the kinds of file as a file dialog lists them.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> chooseSaveFile;
    // Asks which file to open; empty when the user cancels.
    std::function<QString(QWidget* parent, const QString& caption, const QString& filter)> chooseOpenFile;
    // F1 opens this file at a topic's anchor in the desktop's browser.
    QString helpFile;
    std::function<bool(const QUrl& address)> openUrl;
};
