#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// The program's one message box: OK button, warning icon, titled with the
// application title (the executable's file name without extension). Runs
// modally until the user answers it.
void ShowMessageBox(QWidget* parent, const QString& text);

// A question box titled as the message box, one button an answer; the
// index of the answer chosen. The last answer is what Esc and the close box
// give.
int AskQuestion(QWidget* parent, const QString& text, const QStringList& answers);

// The application title used as the caption.
QString ApplicationTitle();
