#include "ui/shell/AboutDialog.h"

#include <QPlainTextEdit>

AboutDialog::AboutDialog(const DialogServices& services, QWidget* parent)
    : TemplateDialog(AboutTemplate(), services, parent) {
    if (auto* box = controlAs<QPlainTextEdit>(AboutControl::Information)) {
        box->setPlainText(information_);
    }
}

void AboutDialog::OnOK() {
    if (auto* box = controlAs<QPlainTextEdit>(AboutControl::Information)) {
        information_ = box->toPlainText();
    }
    TemplateDialog::OnOK();
}
