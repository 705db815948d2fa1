#pragma once

#include "core/payload/ByteForms.h"
#include "core/payload/PayloadTemplate.h"
#include "ui/settings/SettingsStore.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <variant>

class LineEdit;
class QMenu;

// The form the send buffer's text takes as a datagram: text, text with
// escapes, or hex bytes. It is chosen in the buffer's context menu under
// "Send Buffer Holds", named by the empty buffer's placeholder, and kept in
// the settings.
class SendBufferForm : public QObject {
    Q_OBJECT
public:
    static constexpr const char* MenuTitle = QT_TR_NOOP("Send Buffer Holds");

    // Keeps its own copy of the settings location: it lives as long as the
    // buffer, which may outlive the window's members.
    SendBufferForm(LineEdit* buffer, SettingsStore settings);

    SendBytesForm form() const { return form_; }
    void SetForm(SendBytesForm form);
    // While every keystroke goes out as text, the form does not apply and
    // the menu shows it greyed out.
    void SetEachCharacter(bool eachCharacter) { eachCharacter_ = eachCharacter; }

    // The buffer's datagram in the chosen form, its tokens given the next
    // send's count, or why it makes none ("Not sent: ..."), with the caret
    // put on the fault.
    std::variant<QByteArray, QString> Datagram();
    // The buffer's text in the chosen form, read for sends to come ("Text"
    // holds no tokens), or why it makes none, the caret on the fault.
    std::variant<PayloadTemplate, QString> Template();
    // The buffer's datagram went out: {seq} counts the buffer's sends since
    // the window opened.
    void CountSend() { ++sends_; }

signals:
    // A '{' of the text began no token and goes out as typed: said once for
    // each text, when it is first read for a send.
    void literalBrace(const QString& note);

private:
    void AddMenu(QMenu* menu);

    LineEdit* buffer_;
    SettingsStore settings_;
    SendBytesForm form_ = SendBytesForm::Text;
    bool eachCharacter_ = false;
    std::uint64_t sends_ = 0;
    RandomBytes random_;
    // The last text whose brace was said.
    QString bracesSaidFor_;
};
