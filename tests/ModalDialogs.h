#pragma once

#include "WaitFor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QMenu>
#include <QTimer>
#include <QWidget>

#include <functional>

// Runs open, which runs a modal dialog of type Dialog, and acts on the dialog
// once it is up. If none opens within timeoutMs, or one is still open when
// they have passed, every modal window is closed so that open returns, and
// the result is false: a test fails instead of leaving a modal loop running.
template <class Dialog>
bool WhenModalOpens(const std::function<void()>& open, const std::function<void(Dialog&)>& act, int timeoutMs = 5000) {
    const QDeadlineTimer deadline(timeoutMs);
    bool acted = false;
    bool timedOut = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (deadline.hasExpired()) {
            poll.stop();
            timedOut = true;
            while (QWidget* modal = QApplication::activeModalWidget()) {
                if (auto* dialog = qobject_cast<QDialog*>(modal)) {
                    dialog->done(QDialog::Rejected);
                } else {
                    modal->close();
                }
                if (QApplication::activeModalWidget() == modal) {
                    break;
                }
            }
            return;
        }
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (dialog != nullptr && !acted) {
            acted = true;
            act(*dialog);
        }
    });
    poll.start(10);
    open();
    poll.stop();
    return acted && !timedOut;
}

// The popup menu that opens within a few seconds, or nullptr.
inline QMenu* WaitForPopupMenu() {
    QMenu* menu = nullptr;
    const bool shown = WaitFor([&] {
        menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        return menu != nullptr;
    });
    return shown ? menu : nullptr;
}
