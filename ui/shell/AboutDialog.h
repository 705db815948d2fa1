#pragma once

#include "ui/dialogkit/TemplateDialog.h"

#include <QString>

// The About box: the icon, the version line, OK, and a read-only text area.
class AboutDialog : public TemplateDialog {
    Q_OBJECT
public:
    AboutDialog(const DialogServices& services, QWidget* parent);

    const QString& information() const { return information_; }

protected:
    void OnOK() override;

private:
    // Shown in the text area; read back when the box is confirmed.
    QString information_ = QStringLiteral(" ");
};
