/*
 * Shows why a file could not be read and runs the two ways on through callbacks that the owner
 * supplies. Show sets the text and remembers the path, which the button handlers then use in their
 * messages. The handlers report through said and do not hide the bar themselves: that takes
 * another call of Show.
 */
#include "ui/dialogkit/FileProblemBar.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

FileProblemBar::FileProblemBar(const DialogServices& services, Actions actions, QWidget* parent)
    : QFrame(parent),
      services_(services),
      actions_(std::move(actions)),
      text_(new QLabel(this)),
      readAgain_(new QPushButton(tr("&Read Again"), this)),
      replace_(new QPushButton(tr("Re&place File\u2026"), this)) {
    setFrameShape(QFrame::StyledPanel);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Inside a dialog push buttons are auto-default, and Enter pressed in another control could
    // then start one of these actions.
    for (QPushButton* button : {readAgain_, replace_}) {
        button->setAutoDefault(false);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(readAgain_);
    buttons->addWidget(replace_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addLayout(buttons);
    connect(readAgain_, &QPushButton::clicked, this, &FileProblemBar::ReadAgain);
    connect(replace_, &QPushButton::clicked, this, &FileProblemBar::Replace);
    // Hidden explicitly, so that showing the parent does not show the bar before Show has a reason
    // to give.
    hide();
}

void FileProblemBar::Show(const std::optional<QString>& unread, const QString& path) {
    path_ = path;
    // Both values go in by one arg call, so a %2 inside the reason is not taken for a placeholder.
    text_->setText(unread ? tr("The file could not be read: %1\nNothing is written to it until you mend it and read "
                               "it again, or replace it, which keeps it beside as %2.bak and starts afresh.")
                                .arg(*unread, QFileInfo(path).fileName())
                          : QString());
    setVisible(unread.has_value());
}

QString FileProblemBar::text() const {
    return text_->text();
}

// A value from readAgain means failure, and the text emitted is then empty.
void FileProblemBar::ReadAgain() {
    // A file that still cannot be read says why in the bar.
    emit said(actions_.readAgain() ? QString() : tr("Read %1").arg(path_));
}

void FileProblemBar::Replace() {
    const QString question = tr("Replace %1, starting afresh?\nThe file as it is now is kept beside it, as %2.bak.")
                                 .arg(path_, QFileInfo(path_).fileName());
    // Index 0 is Replace; Esc gives the last answer, Cancel, and nothing is touched.
    if (services_.askQuestion(this, question, {tr("Replace"), tr("Cancel")}) != 0) {
        return;
    }
    const Replaced replaced = actions_.replace();
    // Tested before keptAs, which may be empty after a success too, when there was no old file.
    if (replaced.problem) {
        emit said(tr("Not replaced: %1").arg(*replaced.problem));
    } else if (replaced.keptAs.isEmpty()) {
        emit said(tr("Started afresh in %1").arg(path_));
    } else {
        emit said(tr("Started afresh; the file that could not be read is kept as %1").arg(replaced.keptAs));
    }
}
