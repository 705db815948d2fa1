#pragma once

#include "ui/dialogkit/TemplateDialog.h"

#include <QVariant>
#include <QWidget>

// The control id of the control a widget belongs to (a field of the address
// control, the line edit of a combo), or NoControlId.
inline int ControlIdOf(const QWidget* widget) {
    for (; widget != nullptr; widget = widget->parentWidget()) {
        const QVariant id = widget->property(TemplateDialog::ControlIdProperty);
        if (id.isValid()) {
            return id.toInt();
        }
    }
    return NoControlId;
}
