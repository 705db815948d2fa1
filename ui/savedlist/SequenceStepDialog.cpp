/*
 * Fills a form from one step of a sequence and turns the form back into a step. The constructor
 * puts all the fields in one layout, and ShowKind leaves in sight just the rows that the chosen
 * kind needs. On OK, accept() has Step() write the visible fields as a JSON object for the list
 * file's reader, then passes the step read to the owner's check. A refusal from either ends up in
 * the label under the fields; step() gives the new step once both have let it through.
 */
#include "ui/savedlist/SequenceStepDialog.h"

#include "core/savedlist/SavedList.h"
#include "ui/payload/SavedFormNames.h"
#include "ui/savedlist/SavedListFile.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <array>
#include <utility>

namespace {

namespace Keys = SavedListKeys;

// The length goes along because a string_view need not end in a null character.
QString KeyName(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

// The matches an expect may have, in the order the "Reply" box lists them.
constexpr std::array<std::string_view, 3> MatchKeys = {Keys::Contains, Keys::HexPrefix, Keys::Regex};

// The position of a kind in MatchKeys, which is also its row in the "Reply" box: Regex gives 2,
// and MatchKeys[2] is Keys::Regex. The three orders (here, MatchKeys and the box's texts) have to
// change together.
int MatchIndex(ReplyMatch::Kind kind) {
    return kind == ReplyMatch::Kind::HexPrefix ? 1 : kind == ReplyMatch::Kind::Regex ? 2 : 0;
}

// The range makes the spin box hold any value set or typed between 0 and SavedList::LongestWaitMs.
// Suffix and group separators are display only; value() stays a plain number.
QSpinBox* MillisecondsBox(QWidget* parent) {
    auto* box = new QSpinBox(parent);
    box->setRange(0, static_cast<int>(SavedList::LongestWaitMs));
    box->setSuffix(SequenceStepDialog::tr(" ms"));
    box->setGroupSeparatorShown(true);
    return box;
}

}  // namespace

SequenceStepDialog::SequenceStepDialog(QWidget* parent, const QString& title, const SequenceStep& step,
                                       const QStringList& entries, QString where, Check check)
    : QDialog(parent),
      step_(step),
      where_(std::move(where)),
      check_(std::move(check)),
      layout_(new QFormLayout(this)),
      kind_(new QComboBox(this)),
      entry_(new QComboBox(this)),
      form_(new QComboBox(this)),
      data_(new QLineEdit(this)),
      to_(new QLineEdit(this)),
      wait_(MillisecondsBox(this)),
      match_(new QComboBox(this)),
      matchText_(new QLineEdit(this)),
      within_(MillisecondsBox(this)),
      problem_(new QLabel(this)) {
    setWindowTitle(title);
    // The texts stand in the order of Kind, since a row number is cast to Kind and back.
    kind_->addItems({tr("Send an entry of the list"), tr("Send a datagram"), tr("Wait"), tr("Expect a reply")});
    entry_->addItems(entries);
    // Step() finds the form again by its row in SavedFormNames::Forms, so the box is filled
    // straight from that array.
    for (const SendBytesForm form : SavedFormNames::Forms) {
        form_->addItem(SavedFormNames::Text(form));
    }
    // As wide whatever the step does, with room for a long datagram.
    setMinimumWidth(560);
    to_->setPlaceholderText(tr("HOST:PORT, or empty for the sequence's or the terminal's"));
    match_->addItems(
        {tr("containing the text"), tr("starting with the hex bytes"), tr("matching the regular expression")});
    // The time offered to a step that is not yet an expect; an ExpectStep overwrites it below.
    within_->setValue(500);

    if (const auto* send = std::get_if<SendEntryStep>(&step)) {
        kind_->setCurrentIndex(static_cast<int>(Kind::SendEntry));
        entry_->setCurrentText(QString::fromStdString(send->entry));
    } else if (const auto* written = std::get_if<SendDatagramStep>(&step)) {
        kind_->setCurrentIndex(static_cast<int>(Kind::SendDatagram));
        // Here the form's enum value serves as the row, so SavedFormNames::Forms must list the
        // forms in the order of their values.
        form_->setCurrentIndex(static_cast<int>(written->datagram.form));
        data_->setText(QString::fromStdString(written->datagram.data));
        // The start of a long datagram in sight, not its end.
        data_->setCursorPosition(0);
        // A datagram without a destination of its own shows an empty field, which Step() in turn
        // writes as no "to" at all.
        to_->setText(written->to ? QString::fromStdString(written->to->ToString()) : QString());
    } else if (const auto* wait = std::get_if<WaitStep>(&step)) {
        kind_->setCurrentIndex(static_cast<int>(Kind::Wait));
        wait_->setValue(static_cast<int>(wait->milliseconds));
    } else if (const auto* expect = std::get_if<ExpectStep>(&step)) {
        kind_->setCurrentIndex(static_cast<int>(Kind::Expect));
        match_->setCurrentIndex(MatchIndex(expect->match.kind()));
        matchText_->setText(QString::fromStdString(expect->match.text()));
        within_->setValue(static_cast<int>(expect->withinMs));
    }

    layout_->addRow(tr("&Does:"), kind_);
    layout_->addRow(tr("&Entry:"), entry_);
    layout_->addRow(tr("&Form:"), form_);
    layout_->addRow(tr("D&ata:"), data_);
    layout_->addRow(tr("&To:"), to_);
    layout_->addRow(tr("&Wait:"), wait_);
    layout_->addRow(tr("&Reply:"), match_);
    layout_->addRow(tr("Te&xt:"), matchText_);
    layout_->addRow(tr("W&ithin:"), within_);
    problem_->setWordWrap(true);
    layout_->addRow(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Goes to the accept() of this class, which may refuse and keep the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &SequenceStepDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout_->addRow(buttons);
    connect(kind_, &QComboBox::currentIndexChanged, this, &SequenceStepDialog::ShowKind);
    // The box was set before its signal was connected, and choosing row 0 again would signal
    // nothing, so the first call is made by hand. It has to follow the addRow calls, as it hides
    // rows of the layout.
    ShowKind();
}

// Rows are hidden, not emptied: a user who switches from a datagram to a wait and back finds the
// data still there.
void SequenceStepDialog::ShowKind() {
    const auto kind = static_cast<Kind>(kind_->currentIndex());
    // Hiding by row takes the label away with its field.
    const auto show = [this](QWidget* field, bool shown) { layout_->setRowVisible(field, shown); };
    show(entry_, kind == Kind::SendEntry);
    // The casts give the list a single element type; a loop over a braced list cannot deduce one
    // from different pointer types.
    for (QWidget* field : {static_cast<QWidget*>(form_), static_cast<QWidget*>(data_), static_cast<QWidget*>(to_)}) {
        show(field, kind == Kind::SendDatagram);
    }
    show(wait_, kind == Kind::Wait);
    for (QWidget* field :
         {static_cast<QWidget*>(match_), static_cast<QWidget*>(matchText_), static_cast<QWidget*>(within_)}) {
        show(field, kind == Kind::Expect);
    }
    // A reason shown so far was about the fields of the kind chosen before.
    problem_->clear();
    adjustSize();
}

std::variant<SequenceStep, QString> SequenceStepDialog::Step() const {
    // Written as the file writes a step, and read by the file's own reader:
    // a step typed here is refused for what a file's would be, in its words.
    QJsonObject step;
    switch (static_cast<Kind>(kind_->currentIndex())) {
    case Kind::SendEntry:
        step.insert(KeyName(Keys::Send), entry_->currentText());
        break;
    case Kind::SendDatagram: {
        QJsonObject datagram;
        // The row picks the form, and FormName gives the word the file uses for it, not the
        // translated text in the box.
        const auto form = SavedFormNames::Forms[static_cast<std::size_t>(form_->currentIndex())];
        datagram.insert(KeyName(Keys::Form), KeyName(Keys::FormName(form)));
        datagram.insert(KeyName(Keys::Data), data_->text());
        // Spaces alone count as empty. The data above is passed on as typed, its spaces included.
        if (!to_->text().trimmed().isEmpty()) {
            datagram.insert(KeyName(Keys::To), to_->text().trimmed());
        }
        step.insert(KeyName(Keys::Send), datagram);
        break;
    }
    case Kind::Wait:
        step.insert(KeyName(Keys::WaitMs), wait_->value());
        break;
    case Kind::Expect: {
        QJsonObject expect;
        // The key itself says how to match: row 1 writes the text under MatchKeys[1],
        // Keys::HexPrefix.
        expect.insert(KeyName(MatchKeys[static_cast<std::size_t>(match_->currentIndex())]), matchText_->text());
        expect.insert(KeyName(Keys::WithinMs), within_->value());
        step.insert(KeyName(Keys::Expect), expect);
        break;
    }
    }
    return SavedListFile::ReadStep(step, where_);
}

// step_ keeps its old value through each refusal, so step() never returns a step that failed.
void SequenceStepDialog::accept() {
    auto read = Step();
    std::optional<QString> refused;
    if (const auto* why = std::get_if<QString>(&read)) {
        refused = *why;
    } else {
        refused = check_(std::get<SequenceStep>(read));
    }
    if (refused) {
        problem_->setText(*refused);
        return;
    }
    // Must come before QDialog::accept(), whose accepted signal makes the editor read step().
    step_ = std::get<SequenceStep>(std::move(read));
    QDialog::accept();
}
