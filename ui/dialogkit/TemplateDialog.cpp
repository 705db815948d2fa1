#include "ui/dialogkit/TemplateDialog.h"

#include "ui/dialogkit/HelpEngine.h"
#include "ui/dialogkit/IpAddressEdit.h"
#include "ui/dialogkit/LineEdit.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace {

// A single-line edit holds at most this many characters, as on Windows.
constexpr int EditTextLimit = 32767;

bool HasStyle(const ControlTemplate& control, std::uint32_t style) {
    return (control.style & style) != 0;
}

// The texts a template shows: its caption, labels, buttons and combo items.
QString TemplateText(const char* text) {
    return QCoreApplication::translate("DialogTemplates", text);
}

int Scale(int units, double baseUnit, int divisor) {
    return static_cast<int>(std::lround(units * baseUnit / divisor));
}

// A label's font is made smaller in steps of a fortieth of the dialog font,
// ten at most: never more than a quarter smaller.
constexpr int FontSizeSteps = 40;
constexpr int MostFontSizeSteps = 10;

// The template sizes each label for its text in the original dialog font; a
// desktop font with other letter proportions may draw the text wider. Such a
// label keeps its rectangle and gets a font just small enough for the whole
// text to show.
void FitLabelText(QLabel* label) {
    const QString text = label->text();
    const double width = label->contentsRect().width();
    QFont font = label->font();
    if (text.isEmpty() || QFontMetricsF(font).horizontalAdvance(text) <= width) {
        return;
    }
    const bool pixelSized = font.pixelSize() > 0;
    const double original = pixelSized ? font.pixelSize() : font.pointSizeF();
    for (int steps = 1; steps <= MostFontSizeSteps; ++steps) {
        const double size = original * (FontSizeSteps - steps) / FontSizeSteps;
        if (pixelSized) {
            font.setPixelSize(static_cast<int>(size));
        } else {
            font.setPointSizeF(size);
        }
        if (QFontMetricsF(font).horizontalAdvance(text) <= width) {
            break;
        }
    }
    label->setFont(font);
}

QWidget* CreateLineEdit(const ControlTemplate& control, QWidget* parent) {
    auto* edit = new LineEdit(parent);
    edit->setMaxLength(EditTextLimit);
    edit->setFrame(HasStyle(control, ControlStyle::Border));
    edit->setReadOnly(HasStyle(control, ControlStyle::ReadOnly));
    if (HasStyle(control, ControlStyle::Number)) {
        edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    }
    edit->setText(QString::fromLatin1(control.text));
    return edit;
}

QWidget* CreateMultiLineEdit(const ControlTemplate& control, QWidget* parent) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setReadOnly(HasStyle(control, ControlStyle::ReadOnly));
    // Tab in a dialog's edit moves the focus on.
    edit->setTabChangesFocus(true);
    if (HasStyle(control, ControlStyle::AutoHScroll)) {
        edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    }
    edit->setPlainText(QString::fromLatin1(control.text));
    if (!HasStyle(control, ControlStyle::Border)) {
        edit->setFrameShape(QFrame::NoFrame);
    }
    return edit;
}

QWidget* CreateComboBox(const ControlTemplate& control, std::span<const ComboInitEntry> comboInit, QWidget* parent) {
    auto* combo = new QComboBox(parent);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    std::vector<QLatin1String> items;
    for (const ComboInitEntry& entry : comboInit) {
        if (entry.controlId == control.id) {
            items.emplace_back(entry.text);
        }
    }
    if (HasStyle(control, ControlStyle::Sort)) {
        // A sorted combo places each new item before the first one that
        // compares greater, case ignored: a stable sort of the template order.
        // The template's own texts are sorted, not their translations, since
        // the program's indexes follow this order.
        std::stable_sort(items.begin(), items.end(), [](QLatin1String left, QLatin1String right) {
            return left.compare(right, Qt::CaseInsensitive) < 0;
        });
    }
    for (const QLatin1String item : items) {
        combo->addItem(TemplateText(item.data()));
    }
    // A combo filled from its template has no selection yet.
    combo->setCurrentIndex(-1);
    return combo;
}

QWidget* CreateTreeView(const ControlTemplate& control, QWidget* parent) {
    auto* tree = new QTreeWidget(parent);
    tree->setHeaderHidden(true);
    tree->setColumnCount(1);
    tree->setRootIsDecorated(HasStyle(control, ControlStyle::LinesAtRoot));
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    if (HasStyle(control, ControlStyle::ShowSelAlways)) {
        // The selection keeps its colour while the tree has no focus.
        QPalette palette = tree->palette();
        palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         palette.color(QPalette::Active, QPalette::HighlightedText));
        tree->setPalette(palette);
    }
    if (!HasStyle(control, ControlStyle::Border)) {
        tree->setFrameShape(QFrame::NoFrame);
    }
    return tree;
}

QWidget* CreateControl(const ControlTemplate& control, std::span<const ComboInitEntry> comboInit, QWidget* parent) {
    const QString text = TemplateText(control.text);
    switch (control.kind) {
    case ControlKind::Static: {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    }
    case ControlKind::StaticIcon: {
        auto* label = new QLabel(parent);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setPixmap(QApplication::windowIcon().pixmap(32, 32));
        // The picture says nothing to a screen reader; the text names it.
        label->setAccessibleName(text);
        return label;
    }
    case ControlKind::PushButton:
    case ControlKind::DefaultPushButton: {
        auto* button = new QPushButton(text, parent);
        // A push button with the focus takes Enter, as on Windows; the
        // default button takes it again when the focus leaves.
        button->setAutoDefault(true);
        button->setDefault(control.kind == ControlKind::DefaultPushButton);
        return button;
    }
    case ControlKind::OwnerDrawButton: {
        // A placeholder until the program puts its own button here
        // (ReplaceControl); an owner-drawn button never becomes the default.
        auto* button = new QPushButton(text, parent);
        button->setAutoDefault(false);
        return button;
    }
    case ControlKind::AutoCheckBox:
        return new QCheckBox(text, parent);
    case ControlKind::Edit:
        if (HasStyle(control, ControlStyle::MultiLine)) {
            return CreateMultiLineEdit(control, parent);
        }
        return CreateLineEdit(control, parent);
    case ControlKind::ComboBox:
        return CreateComboBox(control, comboInit, parent);
    case ControlKind::IpAddress:
        // The template's text is no address; the control starts blank.
        return new IpAddressEdit(parent);
    case ControlKind::TreeView:
        return CreateTreeView(control, parent);
    case ControlKind::StatusText: {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        const bool multiLine = HasStyle(control, ControlStyle::MultiLine);
        label->setAlignment(Qt::AlignLeft | (multiLine ? Qt::AlignTop : Qt::AlignVCenter));
        label->setWordWrap(multiLine);
        label->setFocusPolicy(Qt::NoFocus);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    }
    }
    return new QWidget(parent);
}

// Controls that show no text of their own take their name from a label.
bool TakesLabel(ControlKind kind) {
    switch (kind) {
    case ControlKind::Edit:
    case ControlKind::ComboBox:
    case ControlKind::IpAddress:
    case ControlKind::TreeView:
        return true;
    default:
        return false;
    }
}

// How a label sits against the control it names, in dialog units. The
// template order cannot say it: there a label often follows its control, or
// comes after unrelated ones.
constexpr int LabelGap = 10;    // at most this far left of or above the control
constexpr int LabelSlack = 4;   // tops (beside) or left edges (above) this close
constexpr int ControlRow = 14;  // a label beside a tall control sits on its first row

// The distance from a label to a control it sits against: left of it on its
// first row, or above it with the left edges aligned.
std::optional<int> LabelDistance(const ControlTemplate& label, const ControlTemplate& control) {
    const int besideGap = control.x - (label.x + label.width);
    if (besideGap >= 0 && besideGap <= LabelGap && label.y >= control.y - LabelSlack &&
        label.y < control.y + ControlRow) {
        return besideGap;
    }
    const int aboveGap = control.y - (label.y + label.height);
    if (aboveGap >= 0 && aboveGap <= LabelGap && std::abs(label.x - control.x) <= LabelSlack) {
        return aboveGap;
    }
    return std::nullopt;
}

// A label's text as a name: without its mnemonic marks ("&&" is a literal
// "&") and without a trailing colon.
QString NameOfLabel(const QString& text) {
    QString name;
    name.reserve(text.size());
    for (qsizetype index = 0; index < text.size(); ++index) {
        if (text[index] == QLatin1Char('&')) {
            ++index;
            if (index == text.size()) {
                break;
            }
        }
        name.append(text[index]);
    }
    name = name.trimmed();
    if (name.endsWith(QLatin1Char(':'))) {
        name.chop(1);
    }
    return name.trimmed();
}

// The label becomes the control's buddy, which gives assistive technology
// the link between the two and a mnemonic in the label the way to the
// control. The name is set outright as well: Qt reads no buddy for a tree,
// and on Linux it names a combo after the item it shows and reports its edit
// field as the one with the focus.
void NameControl(QLabel* label, QWidget* control) {
    const QString name = NameOfLabel(label->text());
    label->setBuddy(control);
    if (auto* address = qobject_cast<IpAddressEdit*>(control)) {
        address->SetName(name);
        return;
    }
    control->setAccessibleName(name);
    if (auto* combo = qobject_cast<QComboBox*>(control); combo != nullptr && combo->lineEdit() != nullptr) {
        combo->lineEdit()->setAccessibleName(name);
    }
}

struct BuiltControl {
    const ControlTemplate* control;
    QWidget* widget;
};

// Every control without text of its own is named by the nearest label that
// sits against it.
void NameControlsByLabels(const std::vector<BuiltControl>& built) {
    for (const BuiltControl& target : built) {
        if (!TakesLabel(target.control->kind)) {
            continue;
        }
        QLabel* nearest = nullptr;
        int nearestDistance = 0;
        for (const BuiltControl& candidate : built) {
            if (candidate.control->kind != ControlKind::Static || *candidate.control->text == '\0') {
                continue;
            }
            const std::optional<int> distance = LabelDistance(*candidate.control, *target.control);
            if (distance && (nearest == nullptr || *distance < nearestDistance)) {
                nearest = static_cast<QLabel*>(candidate.widget);
                nearestDistance = *distance;
            }
        }
        if (nearest != nullptr) {
            NameControl(nearest, target.widget);
        }
    }
}

}  // namespace

TemplateDialog::TemplateDialog(const DialogTemplate& dialogTemplate, const DialogServices& services, QWidget* parent)
    : QDialog(parent), services_(services), templateNumber_(dialogTemplate.number) {
    setWindowTitle(TemplateText(dialogTemplate.caption));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);

    const QFont dialogFont = font();
    setFixedSize(DialogUnitsToPixels(dialogFont, 0, 0, dialogTemplate.width, dialogTemplate.height).size());

    // Widgets join the focus chain in the order they are created, so creating
    // them in template order makes the template order the tab order.
    QWidget* firstTabStop = nullptr;
    std::vector<BuiltControl> built;
    built.reserve(dialogTemplate.controls.size());
    for (const ControlTemplate& control : dialogTemplate.controls) {
        QWidget* widget = CreateControl(control, dialogTemplate.comboInit, this);
        built.push_back({&control, widget});
        QRect geometry = DialogUnitsToPixels(dialogFont, control.x, control.y, control.width, control.height);
        if (control.kind == ControlKind::ComboBox) {
            // The template's height includes the dropped-down list.
            geometry.setHeight(widget->sizeHint().height());
        }
        widget->setGeometry(geometry);
        if (control.kind == ControlKind::Static) {
            FitLabelText(static_cast<QLabel*>(widget));
        }
        widget->setProperty(ControlIdProperty, control.id);
        if (control.id != NoControlId) {
            controls_.insert(control.id, widget);
        }
        if (!HasStyle(control, ControlStyle::TabStop) && (widget->focusPolicy() & Qt::TabFocus)) {
            widget->setFocusPolicy(Qt::ClickFocus);
        }
        if (firstTabStop == nullptr && (widget->focusPolicy() & Qt::TabFocus)) {
            firstTabStop = widget;
        }
        // The two standard commands go through OnOK and OnCancel.
        if (auto* button = qobject_cast<QPushButton*>(widget)) {
            if (control.id == CommonControl::Ok) {
                connect(button, &QPushButton::clicked, this, &TemplateDialog::accept);
            } else if (control.id == CommonControl::Cancel) {
                connect(button, &QPushButton::clicked, this, &TemplateDialog::reject);
            }
        }
    }
    NameControlsByLabels(built);
    // The dialog opens with the focus on the first tab stop. Qt would
    // otherwise prefer the default button when the first stop is a button.
    if (firstTabStop != nullptr) {
        firstTabStop->setFocus(Qt::OtherFocusReason);
    }
}

QWidget* TemplateDialog::control(int id) const {
    return controls_.value(id, nullptr);
}

QRect TemplateDialog::DialogUnitsToPixels(const QFont& font, int x, int y, int width, int height) {
    static const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetricsF metrics(font);
    const double baseX = metrics.horizontalAdvance(letters) / static_cast<double>(letters.size());
    const double baseY = metrics.height();
    // Both edges are mapped, so controls that touch in dialog units touch on
    // the screen too.
    const int left = Scale(x, baseX, 4);
    const int top = Scale(y, baseY, 8);
    const int right = Scale(x + width, baseX, 4);
    const int bottom = Scale(y + height, baseY, 8);
    return QRect(left, top, right - left, bottom - top);
}

void TemplateDialog::ReplaceControl(int id, QWidget* replacement) {
    QWidget* old = control(id);
    if (old == nullptr || replacement == nullptr || old == replacement) {
        return;
    }
    replacement->setParent(this);
    replacement->setGeometry(old->geometry());
    replacement->setProperty(ControlIdProperty, id);
    replacement->stackUnder(old);
    // The replacement answers to the label and the name of the control.
    for (QLabel* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        if (label->buddy() == old) {
            label->setBuddy(replacement);
        }
    }
    if (replacement->accessibleName().isEmpty()) {
        replacement->setAccessibleName(old->accessibleName());
    }
    QWidget::setTabOrder(old, replacement);
    const bool hadFocus = old->hasFocus();
    controls_.insert(id, replacement);
    replacement->setVisible(!old->isHidden());
    delete old;
    if (hadFocus) {
        replacement->setFocus(Qt::OtherFocusReason);
    }
}

int TemplateDialog::DoModal() {
    return exec();
}

void TemplateDialog::reject() {
    OnCancel();
}

void TemplateDialog::accept() {
    OnOK();
}

void TemplateDialog::OnCancel() {
    EndDialog(CommonControl::Cancel);
}

void TemplateDialog::OnOK() {
    EndDialog(CommonControl::Ok);
}

void TemplateDialog::EndDialog(int result) {
    done(result);
}

void TemplateDialog::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
        const auto address =
            HelpTopicAddress(services_.helpFile, HelpTopicBase + static_cast<unsigned>(templateNumber_));
        if (address && services_.openUrl) {
            services_.openUrl(*address);
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TemplateDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (centred_) {
        return;
    }
    centred_ = true;
    QScreen* screen = parentWidget() != nullptr ? parentWidget()->screen() : this->screen();
    if (screen == nullptr) {
        return;
    }
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
}
