/*
 * Makes four line edits behave as one IPv4 address control. The address is held only in the
 * fields' texts: setAddress writes them and address() packs them into 32 bits. Key presses pass
 * through eventFilter before a field sees them, which handles moves between fields and out of the
 * control, while a validator limits what a field accepts. Typing a third digit moves on through
 * textEdited instead, and movedByFullField_ tells the next key press about it.
 */
#include "ui/dialogkit/IpAddressEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QValidator>

#include <utility>

namespace {

constexpr int FieldCount = 4;
constexpr int FieldDigits = 3;
constexpr int FieldMaximum = 255;

// Digits only, at most three; a number above 255 becomes 255 as it is typed,
// so a field never holds more than a byte.
class FieldValidator : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& position) const override {
        // The length is checked first, so the number converted below has at most three digits and
        // cannot overflow.
        if (input.size() > FieldDigits) {
            return Invalid;
        }
        for (const QChar character : input) {
            if (character < QLatin1Char('0') || character > QLatin1Char('9')) {
                return Invalid;
            }
        }
        // The input is changed in place and then accepted, so typing 999 leaves 255 with the
        // cursor at its end. An empty field is acceptable as well.
        if (!input.isEmpty() && input.toInt() > FieldMaximum) {
            input = QString::number(FieldMaximum);
            position = static_cast<int>(input.size());
        }
        return Acceptable;
    }
};

}  // namespace

IpAddressEdit::IpAddressEdit(QWidget* parent) : QWidget(parent) {
    // The control is one tab stop: it takes the focus from Tab and hands it to
    // its first field. The fields take the focus from the mouse only.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);

    auto* layout = new QHBoxLayout(this);
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
    // The margin leaves room for the one frame paintEvent draws around the four frameless fields.
    layout->setContentsMargins(frame, frame, frame, frame);
    layout->setSpacing(0);
    // The template gives the size; the layout never imposes one.
    layout->setSizeConstraint(QLayout::SetNoConstraint);

    for (int index = 0; index < FieldCount; ++index) {
        if (index > 0) {
            auto* dot = new QLabel(QStringLiteral("."), this);
            dot->setAlignment(Qt::AlignCenter);
            dot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
            dot->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(dot);
        }
        auto* field = new QLineEdit(this);
        field->setFrame(false);
        field->setAlignment(Qt::AlignCenter);
        field->setMaxLength(FieldDigits);
        field->setValidator(new FieldValidator(field));
        field->setFocusPolicy(Qt::ClickFocus);
        field->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        field->installEventFilter(this);
        // With equal stretch and ignored size hints the fields share the width evenly, while the
        // dots keep their own.
        layout->addWidget(field, 1);
        fields_[static_cast<std::size_t>(index)] = field;

        connect(field, &QLineEdit::textChanged, this, &IpAddressEdit::addressChanged);
        // textEdited comes from the user's edits only, so text set by code does not move the
        // focus.
        connect(field, &QLineEdit::textEdited, this, [this, index, field](const QString& text) {
            // A full field moves on to the next one.
            if (index + 1 < FieldCount && text.size() == FieldDigits && field->cursorPosition() == FieldDigits) {
                MoveToField(index + 1, true);
                // Set after the move, because the move sends this field a FocusOut, and
                // eventFilter clears the flag on that.
                movedByFullField_ = true;
            }
        });
    }
    // Gives the fields their plain "Octet 1" to "Octet 4" names until the owner sets a name.
    SetName({});
}

std::uint32_t IpAddressEdit::address() const {
    std::uint32_t value = 0;
    for (const QLineEdit* field : fields_) {
        // A blank field counts as 0.
        const unsigned byte = field->text().toUInt();
        // Each step shifts the earlier fields up a byte: 192, 168, 0, 1 gives 0xC0A80001. The cap
        // keeps a number within its own eight bits.
        value = (value << 8) | (byte > FieldMaximum ? FieldMaximum : byte);
    }
    return value;
}

void IpAddressEdit::setAddress(std::uint32_t address) {
    for (int index = 0; index < FieldCount; ++index) {
        QLineEdit* field = fields_[static_cast<std::size_t>(index)];
        // The fields stay silent while they are written, so listeners get one addressChanged at
        // the end and do not see a half-written address.
        const QSignalBlocker blocker(field);
        // Index 0 shifts by 24 bits and index 3 by 0, the reverse of address().
        field->setText(QString::number((address >> (8 * (FieldCount - 1 - index))) & 0xFFu));
    }
    emit addressChanged();
}

bool IpAddressEdit::isBlank() const {
    for (const QLineEdit* field : fields_) {
        if (!field->text().isEmpty()) {
            return false;
        }
    }
    return true;
}

void IpAddressEdit::SetName(const QString& name) {
    setAccessibleName(name);
    for (int index = 0; index < FieldCount; ++index) {
        fields_[static_cast<std::size_t>(index)]->setAccessibleName(
            name.isEmpty() ? tr("Octet %1").arg(index + 1) : tr("%1, octet %2").arg(name).arg(index + 1));
    }
}

int IpAddressEdit::FieldIndex(const QObject* object) const {
    for (int index = 0; index < FieldCount; ++index) {
        if (fields_[static_cast<std::size_t>(index)] == object) {
            return index;
        }
    }
    return -1;
}

void IpAddressEdit::MoveToField(int index, bool selectAll) {
    QLineEdit* field = fields_[static_cast<std::size_t>(index)];
    field->setFocus(Qt::OtherFocusReason);
    if (selectAll) {
        field->selectAll();
    }
}

void IpAddressEdit::LeaveControl(bool forward) {
    // Qt walks the focus chain from the focused field. Backwards it would
    // meet this control, which hands the focus straight back to its first
    // field, so it takes no focus during the walk.
    const Qt::FocusPolicy policy = focusPolicy();
    setFocusPolicy(Qt::NoFocus);
    focusNextPrevChild(forward);
    // Restored so that Tab can enter the control again.
    setFocusPolicy(policy);
}

bool IpAddressEdit::eventFilter(QObject* watched, QEvent* event) {
    const int index = FieldIndex(watched);
    if (index < 0) {
        return QWidget::eventFilter(watched, event);
    }
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        if (event->type() == QEvent::FocusOut) {
            // Once the focus leaves a field, a later dot counts as a move of its own.
            movedByFullField_ = false;
        }
        update();  // the frame shows the focus of any field
        return false;
    }
    if (event->type() != QEvent::KeyPress) {
        return false;
    }
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = fields_[static_cast<std::size_t>(index)];
    // Read and cleared before the other tests, so the flag lasts for one key press. After 192 has
    // moved the focus on, the first dot is swallowed and a second one moves again.
    const bool afterFullField = std::exchange(movedByFullField_, false);
    // Shift is left out of the mask because Shift+Tab is handled below; Ctrl, Alt and Meta
    // combinations go to the field, which keeps its shortcuts.
    const bool plain = (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) == 0;
    if (!plain) {
        return false;
    }
    switch (key->key()) {
    case Qt::Key_Tab:
        LeaveControl((key->modifiers() & Qt::ShiftModifier) == 0);
        return true;
    case Qt::Key_Backtab:
        LeaveControl(false);
        return true;
    case Qt::Key_Period:
        // In the last field a dot has nowhere to go and is just dropped.
        if (index + 1 < FieldCount && !afterFullField) {
            MoveToField(index + 1, true);
        }
        return true;  // a dot is never part of a field
    case Qt::Key_Backspace:
        // At the start of a field Backspace only steps back to the end of the previous one and
        // deletes nothing. With text selected, the field handles the key itself.
        if (index > 0 && !field->hasSelectedText() && field->cursorPosition() == 0) {
            MoveToField(index - 1, false);
            QLineEdit* previous = fields_[static_cast<std::size_t>(index) - 1];
            previous->setCursorPosition(static_cast<int>(previous->text().size()));
            return true;
        }
        return false;
    case Qt::Key_Left:
        if (index > 0 && !field->hasSelectedText() && field->cursorPosition() == 0) {
            QLineEdit* previous = fields_[static_cast<std::size_t>(index) - 1];
            MoveToField(index - 1, false);
            previous->setCursorPosition(static_cast<int>(previous->text().size()));
            return true;
        }
        return false;
    case Qt::Key_Right:
        // The mirror of Left: only from the end of the text, and never past the last field.
        if (index + 1 < FieldCount && !field->hasSelectedText() && field->cursorPosition() == field->text().size()) {
            MoveToField(index + 1, false);
            fields_[static_cast<std::size_t>(index) + 1]->setCursorPosition(0);
            return true;
        }
        return false;
    default:
        return false;
    }
}

void IpAddressEdit::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Focus given to the control itself goes to the first field, selected so that typing replaces
    // it.
    MoveToField(0, true);
}

void IpAddressEdit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QStyleOptionFrame option;
    option.initFrom(this);
    option.rect = rect();
    option.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, this);
    option.midLineWidth = 0;
    option.state |= QStyle::State_Sunken;
    // The focus sits in a field, not in this widget, so the state from initFrom does not include
    // it and it is added here.
    if (isAncestorOf(QApplication::focusWidget())) {
        option.state |= QStyle::State_HasFocus;
    }
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, this);
}
