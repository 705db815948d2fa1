/*
 * Shows a stored string in the dialog's text area and copies the area's text back on OK.
 */
#include "ui/shell/AboutDialog.h"

#include <QPlainTextEdit>

AboutDialog::AboutDialog(const DialogServices& services, QWidget* parent)
    : TemplateDialog(AboutTemplate(), services, parent) {
    if (auto* box = controlAs<QPlainTextEdit>(AboutControl::Information)) {
        box->setPlainText(information_);
        // No label names the text area.
        box->setAccessibleName(tr("Information"));
    }
}

void AboutDialog::OnOK() {
    // Without the control, information_ keeps its earlier value and the base class still handles
    // OK.
    if (auto* box = controlAs<QPlainTextEdit>(AboutControl::Information)) {
        information_ = box->toPlainText();
    }
    TemplateDialog::OnOK();
}
