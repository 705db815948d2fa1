/*
 * Shows one saved entry in a form, builds a new entry from the boxes and offers it to a callback
 * that may refuse it. The kind of entry is fixed at construction: a datagram gets form_ and data_,
 * a sequence gets steps_, and the unused pointers stay null, which is how Entry() tells the two
 * apart. While steps are edited, CheckSteps() tries them on a copy of list_. On OK, accept()
 * passes the result of Entry() to apply_, and a refusal from either ends up in problem_.
 */
#include "ui/savedlist/SavedEntryDialog.h"

#include "core/savedlist/SavedListImport.h"
#include "ui/payload/SavedFormNames.h"
#include "ui/savedlist/SequenceStepsEditor.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include <utility>

// The boxes are filled from entry_, not from the moved-from parameter, so entry_ has to stay
// declared before them in the class.
SavedEntryDialog::SavedEntryDialog(QWidget* parent, const QString& title, SavedEntry entry, SavedList list,
                                   std::optional<std::size_t> replacing, Apply apply)
    : QDialog(parent),
      entry_(std::move(entry)),
      list_(std::move(list)),
      replacing_(replacing),
      apply_(std::move(apply)),
      name_(new QLineEdit(QString::fromStdString(entry_.name), this)),
      to_(new QLineEdit(entry_.to ? QString::fromStdString(entry_.to->ToString()) : QString(), this)),
      problem_(new QLabel(this)) {
    setWindowTitle(title);
    auto* layout = new QFormLayout(this);
    layout->addRow(tr("&Name:"), name_);
    if (const SavedDatagram* datagram = entry_.datagram()) {
        form_ = new QComboBox(this);
        for (const SendBytesForm form : SavedFormNames::Forms) {
            form_->addItem(SavedFormNames::Text(form));
        }
        // The form's enum value serves as its row, and Entry() turns the row back into a form
        // through Forms, so Forms has to keep the enum's order.
        form_->setCurrentIndex(static_cast<int>(datagram->form));
        data_ = new QLineEdit(QString::fromStdString(datagram->data), this);
        data_->setMinimumWidth(360);
        layout->addRow(tr("&Form:"), form_);
        layout->addRow(tr("&Data:"), data_);
        to_->setPlaceholderText(tr("HOST:PORT, or empty for the terminal's address and port"));
    } else {
        // A step may send any entry but the sequence itself.
        QStringList entries;
        for (std::size_t index = 0; index < list_.size(); ++index) {
            // An empty replacing_ equals no index, so a new sequence is offered every entry.
            if (index != replacing_) {
                entries << QString::fromStdString(list_.entries()[index].name);
            }
        }
        // The name is passed as a function because it can change in its box while the steps are
        // being edited.
        steps_ = new SequenceStepsEditor(
            *entry_.steps(), entries, [this] { return name_->text(); },
            [this](const SequenceSteps& steps) { return CheckSteps(steps); }, this);
        steps_->setMinimumSize(680, 220);
        layout->addRow(tr("Steps:"), steps_);
        to_->setPlaceholderText(tr("HOST:PORT for the sends that name none, or empty for the terminal's"));
    }
    layout->addRow(tr("&To:"), to_);
    problem_->setWordWrap(true);
    layout->addRow(problem_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &SavedEntryDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addRow(buttons);
}

std::variant<SavedEntry, QString> SavedEntryDialog::Entry() const {
    SavedEntry entry = entry_;
    entry.name = name_->text().toStdString();
    const QString to = to_->text().trimmed();
    // Cleared first, so that emptying the box removes a destination the entry had before.
    entry.to.reset();
    if (!to.isEmpty()) {
        entry.to = HostAndPort::Parse(to.toStdString());
        if (!entry.to) {
            return tr("'%1' is no HOST:PORT with a port from 1 to 65535").arg(to);
        }
    }
    if (form_ != nullptr) {
        entry.body = SavedDatagram{SavedFormNames::Forms[static_cast<std::size_t>(form_->currentIndex())],
                                   data_->text().toStdString()};
    } else {
        entry.body = steps_->steps();
    }
    return entry;
}

std::optional<QString> SavedEntryDialog::CheckSteps(const SequenceSteps& steps) const {
    // The list's own checks, on the list with the sequence in it. A name that
    // the list would refuse is OK's to report: the steps are tried under a
    // name it takes too, so that their problem is not hidden behind it.
    const std::size_t at = replacing_.value_or(list_.size());
    std::vector<std::string> names;
    for (const SavedEntry& entry : list_.entries()) {
        names.push_back(entry.name);
    }
    const std::string standIn =
        replacing_ ? list_.entries()[*replacing_].name : SavedListImport::FreeName("sequence", names);
    for (const std::string& name : {name_->text().toStdString(), standIn}) {
        SavedList trial = list_;
        const auto problem = replacing_ ? trial.Replace(at, SavedEntry{name, std::nullopt, steps})
                                        : trial.Add(SavedEntry{name, std::nullopt, steps});
        if (!problem) {
            return std::nullopt;
        }
        if (problem->path != ValuePath{std::string(SavedListKeys::Entries), at, std::string(SavedListKeys::Name)}) {
            return QString::fromStdString(problem->message);
        }
    }
    // Both names were refused as names, so nothing is said about the steps.
    return std::nullopt;
}

void SavedEntryDialog::accept() {
    const auto entry = Entry();
    std::optional<QString> refused;
    if (const auto* why = std::get_if<QString>(&entry)) {
        refused = *why;
    } else {
        refused = apply_(std::get<SavedEntry>(entry));
    }
    if (refused) {
        problem_->setText(*refused);
        return;
    }
    QDialog::accept();
}
