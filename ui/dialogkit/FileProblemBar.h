#pragma once

#include "ui/dialogkit/DialogServices.h"

#include <QFrame>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;

// The bar a list's window shows above the list while the list's file could
// not be read: why, and the two ways on, "Read Again" once the user mended
// the file, and "Replace File..." to start afresh once the file is kept
// beside, which it asks before.
class FileProblemBar : public QFrame {
    Q_OBJECT
public:
    // What replacing the file did: where the old one is kept (empty when
    // there was none), or why it was not replaced.
    struct Replaced {
        QString keptAs;
        std::optional<QString> problem;
    };
    struct Actions {
        // Reads the file again; why not, when it still cannot be read.
        std::function<std::optional<QString>()> readAgain;
        std::function<Replaced()> replace;
    };

    FileProblemBar(const DialogServices& services, Actions actions, QWidget* parent);

    // Shows why the file at path was not read, or hides the bar when it was.
    void Show(const std::optional<QString>& unread, const QString& path);
    QString text() const;
    QPushButton* readAgainButton() const { return readAgain_; }
    QPushButton* replaceButton() const { return replace_; }

signals:
    // What became of a button's action, for the window to say.
    void said(const QString& text);

private:
    void ReadAgain();
    void Replace();

    DialogServices services_;
    Actions actions_;
    QString path_;
    QLabel* text_;
    QPushButton* readAgain_;
    QPushButton* replace_;
};
