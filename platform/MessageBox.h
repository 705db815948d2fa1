#pragma once

#include <QString>

#include <functional>

class QWidget;

// The program's one message box: OK button, warning icon, titled with the
// application title (the executable's file name without extension).
void ShowMessageBox(QWidget* parent, const QString& text);

// Tests replace the box so that nothing ever blocks: while a hook is set it
// receives the text instead of a box being shown. An empty function restores
// the real box.
using MessageBoxHook = std::function<void(const QString& text)>;
void SetMessageBoxHook(MessageBoxHook hook);

// The application title used as the caption.
QString ApplicationTitle();
