/*
 * Fills a read-only text box with the stored text on opening and copies the box's text back when
 * OK is pressed.
 */
#include "app/AboutDialog.h"

#include <QPlainTextEdit>

AboutDialog::AboutDialog(QWidget* parent) : TemplateDialog(AboutTemplate(), parent) {
    if (auto* box = controlAs<QPlainTextEdit>(InformationBox)) {
        box->setReadOnly(true);
        box->setPlainText(information_);
    }
}

void AboutDialog::OnOK() {
    if (auto* box = controlAs<QPlainTextEdit>(InformationBox)) {
        information_ = box->toPlainText();
    }
    TemplateDialog::OnOK();
}
