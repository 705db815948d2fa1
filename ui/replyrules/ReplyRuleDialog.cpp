/*
 * Shows one reply rule in a form and builds a rule again from what the fields hold. The
 * constructor fills the widgets; Rule reads them back and gives either a rule or the text of a
 * problem. OK runs Submit, which calls Rule and then shows the problem or emits the rule. The two
 * tables at the top tie the combos' indexes to match kinds and reply forms, and serve both filling
 * and reading.
 */
#include "ui/replyrules/ReplyRuleDialog.h"

#include "core/replyrules/ReplyRules.h"
#include "ui/payload/ReplyMatcher.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The combo's items, in the order of their indexes.
constexpr ReplyMatch::Kind MatchKinds[] = {ReplyMatch::Kind::Equals, ReplyMatch::Kind::Contains,
                                           ReplyMatch::Kind::HexPrefix, ReplyMatch::Kind::HexMask,
                                           ReplyMatch::Kind::Regex};
// The same for the reply's form. Both tables must keep the order of the addItems calls in the
// constructor: if one is reordered alone, the dialog shows one choice and stores another.
constexpr SendBytesForm Forms[] = {SendBytesForm::Text, SendBytesForm::TextWithEscapes, SendBytesForm::HexBytes};

// The room a line edit needs to show this many characters whole, each as
// wide as a digit, the widest of a hex reply's characters.
int WidthForCharacters(const QLineEdit* field, int characters) {
    // The style works out the frame from this option, so the option has to carry the field's own
    // state, font and frame width; a field without a frame passes 0.
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth =
        field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    // For 60 characters with a digit 8 pixels wide this is 480; the margins below make it 484
    // before the field's own text margins and the style's frame.
    const int text = QFontMetrics(field->font()).horizontalAdvance(QString(characters, QLatin1Char('0')));
    // The line edit keeps a margin of 2 pixels either side of its text.
    const QSize contents(text + 2 * 2 + field->textMargins().left() + field->textMargins().right(),
                         field->sizeHint().height());
    return field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, contents, field).width();
}

// The inverse of looking up a table by index: HexMask in MatchKinds gives 3, the index of its item
// in the combo. N is taken from the array, so the table can grow without a change here.
template <class T, std::size_t N>
int IndexOf(const T (&items)[N], T item) {
    for (std::size_t index = 0; index < N; ++index) {
        if (items[index] == item) {
            return static_cast<int>(index);
        }
    }
    // A value missing from the table selects the first item.
    return 0;
}

}  // namespace

ReplyRuleDialog::ReplyRuleDialog(const QString& title, const ReplyRule& rule, QWidget* parent)
    : QDialog(parent),
      name_(new QLineEdit(QString::fromStdString(rule.name), this)),
      matchKind_(new QComboBox(this)),
      matchText_(new QLineEdit(QString::fromStdString(rule.match.text()), this)),
      form_(new QComboBox(this)),
      data_(new QLineEdit(QString::fromStdString(rule.reply.data), this)),
      delay_(new QSpinBox(this)),
      once_(new QCheckBox(tr("Answer Once"), this)),
      enabled_(new QCheckBox(tr("Enabled"), this)),
      problem_(new QLabel(this)) {
    setWindowTitle(title);
    matchKind_->addItems({tr("Equals"), tr("Contains"), tr("Starts with Hex Bytes"), tr("Hex Bytes with ?? for Any"),
                          tr("Regular Expression")});
    // Comes after addItems, since an empty combo has no item to select.
    matchKind_->setCurrentIndex(IndexOf(MatchKinds, rule.match.kind()));
    form_->addItems({tr("Text"), tr("Text with Escapes"), tr("Hex Bytes")});
    form_->setCurrentIndex(IndexOf(Forms, rule.reply.form));
    // The range has to be set before the value. A spin box goes to 99 by default and cuts what it
    // is given to its range, so a delay of 500 set first would be stored as 99.
    delay_->setRange(0, static_cast<int>(ReplyRules::LongestDelayMs));
    delay_->setSuffix(tr(" ms"));
    delay_->setValue(static_cast<int>(rule.delayMs));
    once_->setChecked(rule.once);
    enabled_->setChecked(rule.enabled);
    problem_->setWordWrap(true);
    problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A Modbus reply with its checksum token, or a pattern as long, shows
    // whole; wider windows give the fields the room.
    for (QLineEdit* field : {matchText_, data_}) {
        field->setMinimumWidth(WidthForCharacters(field, ShownCharacters));
    }

    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    form->addRow(tr("Name"), name_);
    form->addRow(tr("Match"), matchKind_);
    // The label comes from the constant that Rule puts before a pattern's problem, so the message
    // names the field as the user sees it.
    form->addRow(tr(PatternLabel), matchText_);
    form->addRow(tr("Reply Form"), form_);
    form->addRow(tr("Reply"), data_);
    form->addRow(tr("Delay"), delay_);
    form->addRow(once_);
    form->addRow(enabled_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // OK is not connected to accept: the dialog stays open with its fields intact until the owner
    // closes it, so a refused rule can be corrected.
    connect(buttons, &QDialogButtonBox::accepted, this, &ReplyRuleDialog::Submit);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(buttons);
}

// Only the pattern is checked here. The name and the reply's data are taken as typed.
std::variant<ReplyRule, QString> ReplyRuleDialog::Rule() const {
    ReplyRule rule;
    rule.name = name_->text().toStdString();
    std::string text = matchText_->text().toStdString();
    // Starts as the Contains match, made from the text before a case below moves it away; that is
    // why the Contains case has nothing left to do.
    std::variant<ReplyMatch, ByteFormError> match = ReplyMatch::Contains(text);
    // A combo with nothing selected has index -1. The clamp turns that into 0, so the table is not
    // read outside its bounds.
    switch (MatchKinds[std::clamp(matchKind_->currentIndex(), 0, static_cast<int>(std::size(MatchKinds)) - 1)]) {
    case ReplyMatch::Kind::Equals:
        match = ReplyMatch::Equals(std::move(text));
        break;
    case ReplyMatch::Kind::Contains:
        break;
    case ReplyMatch::Kind::HexPrefix:
        match = ReplyMatch::HexPrefix(std::move(text));
        break;
    case ReplyMatch::Kind::HexMask:
        match = ReplyMatch::HexMask(std::move(text));
        break;
    case ReplyMatch::Kind::Regex: {
        // Compiling the pattern is the check: an error surfaces while the user can still mend it.
        // The compiled matcher is dropped and its match kept.
        auto matcher = ReplyMatcher::Create(ReplyMatch::Regex(std::move(text)));
        if (const auto* error = std::get_if<ByteFormError>(&matcher)) {
            match = *error;
        } else {
            match = std::get<ReplyMatcher>(matcher).match();
        }
        break;
    }
    }
    // A refusal from whichever kind ends up in the variant, so this one test covers the whole
    // switch.
    if (const auto* error = std::get_if<ByteFormError>(&match)) {
        return tr("%1: %2").arg(tr(PatternLabel), QString::fromStdString(error->message));
    }
    rule.match = std::get<ReplyMatch>(std::move(match));
    rule.reply = {Forms[std::clamp(form_->currentIndex(), 0, static_cast<int>(std::size(Forms)) - 1)],
                  data_->text().toStdString()};
    // The spin box's range starts at 0, so the cast never meets a negative number.
    rule.delayMs = static_cast<std::uint32_t>(delay_->value());
    rule.once = once_->isChecked();
    rule.enabled = enabled_->isChecked();
    return rule;
}

void ReplyRuleDialog::Submit() {
    auto rule = Rule();
    if (const auto* problem = std::get_if<QString>(&rule)) {
        ShowProblem(*problem);
        return;
    }
    emit submitted(std::get<ReplyRule>(rule));
}

// Shared by Submit, for what is wrong with the fields, and the owner, for what it finds when it
// checks the rule against the others. A new text replaces the one before.
void ReplyRuleDialog::ShowProblem(const QString& text) {
    problem_->setText(text);
}

QString ReplyRuleDialog::problem() const {
    return problem_->text();
}
