#pragma once

#include "resources/DialogTemplates.h"
#include "ui/dialogkit/DialogServices.h"

#include <QDialog>
#include <QHash>

class QKeyEvent;
class QCloseEvent;

// A dialog built from a template: fixed size in dialog units of the desktop's
// UI font, no minimise or maximise box, centred on the screen when shown.
// Every control carries its control id. A control that shows no text of its
// own is named by the label that sits against it, left of it or above it, for
// assistive technology and the label's mnemonic. Esc, the close box and a
// button with id 2 go through OnCancel; the OK button (id 1) goes through
// OnOK. F1 asks the help engine for the topic 0x20000 plus the template
// number.
class TemplateDialog : public QDialog {
    Q_OBJECT
public:
    TemplateDialog(const DialogTemplate& dialogTemplate, const DialogServices& services, QWidget* parent);

    // The widget created for a control id, or nullptr.
    QWidget* control(int id) const;
    template <class T>
    T* controlAs(int id) const {
        return qobject_cast<T*>(control(id));
    }
    const DialogServices& services() const { return services_; }

    // Dialog units to pixels with the dialog font's base units.
    static QRect DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height);

    // Puts a widget of the program's own in place of control id (an
    // owner-drawn button is created as a plain QPushButton placeholder): the
    // replacement takes the control's geometry, id and place in the tab
    // order, and the old widget is deleted. The dialog takes ownership.
    void ReplaceControl(int id, QWidget* replacement);

    // Dynamic property that carries every control's id.
    static constexpr const char* ControlIdProperty = "controlId";

    // Runs the dialog modally and returns 1 (OK) or 2 (Cancel).
    int DoModal();

public slots:
    void reject() override;  // Esc, the close box: OnCancel
    void accept() override;  // the OK button: OnOK

protected:
    virtual void OnCancel();  // ends with 2 (IDCANCEL)
    virtual void OnOK();      // ends with 1 (IDOK)
    void EndDialog(int result);

    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    DialogServices services_;
    QHash<int, QWidget*> controls_;
    int templateNumber_;
    bool centred_ = false;
};
