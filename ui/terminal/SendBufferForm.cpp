/*
 * Keeps which form the send buffer's text takes and turns that text into datagram bytes. The
 * constructor restores the stored form and hooks the buffer's context menu, whose choices go
 * through SetForm to the settings and the placeholder. Template parses the text afresh on each
 * call, and Datagram evaluates the result with the next count and the random source. Neither
 * advances the count: that waits for CountSend.
 */
#include "ui/terminal/SendBufferForm.h"

#include "ui/dialogkit/LineEdit.h"
#include "ui/payload/ByteFormErrorText.h"
#include "ui/system/SystemRandom.h"

#include <QActionGroup>
#include <QMenu>

#include <utility>

namespace {

struct FormItem {
    SendBytesForm form;
    const char* text;
};

// The texts are only marked here and translated by tr in AddMenu, so the context must stay the
// class's name.
constexpr FormItem formItems[] = {
    {SendBytesForm::Text, QT_TRANSLATE_NOOP("SendBufferForm", "Text")},
    {SendBytesForm::TextWithEscapes, QT_TRANSLATE_NOOP("SendBufferForm", "Text with Escapes")},
    {SendBytesForm::HexBytes, QT_TRANSLATE_NOOP("SendBufferForm", "Hex Bytes")},
};

// The position in text of the character at index, counted as the byte
// forms count (a character outside the first plane is one character but two
// positions).
int PositionOfCharacter(const QString& text, std::size_t index) {
    int position = 0;
    for (std::size_t character = 0; character < index && position < text.size(); ++character) {
        // A surrogate pair takes two positions: in "a", an emoji, "b", index 2 gives position 3. A
        // high surrogate at the very end counts as one, so the position never passes the text's
        // end.
        position += text.at(position).isHighSurrogate() && position + 1 < text.size() ? 2 : 1;
    }
    return position;
}

}  // namespace

SendBufferForm::SendBufferForm(LineEdit* buffer, SettingsStore settings)
    : QObject(buffer), buffer_(buffer), settings_(std::move(settings)) {
    form_ = ByteForms::FormFromStored(settings_.LoadSendBytes());
    buffer_->setPlaceholderText(ByteFormPlaceholderText(ByteForms::Placeholder(form_)));
    connect(buffer_, &LineEdit::contextMenuAboutToShow, this, &SendBufferForm::AddMenu);
}

void SendBufferForm::SetForm(SendBytesForm form) {
    form_ = form;
    settings_.SaveSendBytes(static_cast<std::uint32_t>(form));
    buffer_->setPlaceholderText(ByteFormPlaceholderText(ByteForms::Placeholder(form)));
}

void SendBufferForm::AddMenu(QMenu* menu) {
    menu->addSeparator();
    QMenu* holds = menu->addMenu(tr(MenuTitle));
    holds->setEnabled(!eachCharacter_);
    auto* group = new QActionGroup(holds);
    for (const FormItem& item : formItems) {
        QAction* action = holds->addAction(tr(item.text));
        action->setCheckable(true);
        action->setChecked(item.form == form_);
        group->addAction(action);
        // Connected to triggered, which setChecked does not emit, so building the menu saves
        // nothing.
        connect(action, &QAction::triggered, this, [this, form = item.form] { SetForm(form); });
    }
}

std::variant<PayloadTemplate, QString> SendBufferForm::Template() {
    const QString text = buffer_->text();
    // Every form is read as UTF-8, as a saved entry and the command line
    // read it: "Text" is the typed text's UTF-8 bytes, whatever the
    // system's own 8-bit code page (Windows').
    const QByteArray bytes = text.toUtf8();
    PayloadTemplate::ParseResult result =
        PayloadTemplate::Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())), form_);
    if (result.error) {
        buffer_->setCursorPosition(PositionOfCharacter(text, result.error->characterIndex));
        return tr("Not sent: %1").arg(ByteFormErrorText(*result.error));
    }
    // Sending unchanged text again would otherwise repeat the note each time.
    if (result.literalBrace && text != bracesSaidFor_) {
        bracesSaidFor_ = text;
        emit literalBrace(LiteralBraceText(*result.literalBrace));
    }
    return std::move(result.payload);
}

std::variant<QByteArray, QString> SendBufferForm::Datagram() {
    auto made = Template();
    if (auto* refused = std::get_if<QString>(&made)) {
        return std::move(*refused);
    }
    // The random source is made at the first datagram and kept for later ones.
    if (!random_) {
        random_ = SystemRandom();
    }
    // The count is the one this send will have: 1 before any CountSend, and the same again if the
    // datagram is made twice without one.
    const std::vector<std::uint8_t> bytes = std::get<PayloadTemplate>(made).Evaluate({sends_ + 1, random_});
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}
