#pragma once

#include <QString>

class QWidget;

// The program's one message box: OK button, warning icon, titled with the
// application title (the executable's file name without extension). Runs
// modally until the user answers it.
void ShowMessageBox(QWidget* parent, const QString& text);

// The application title used as the caption.
QString ApplicationTitle();
