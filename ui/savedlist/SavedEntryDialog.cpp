#include "ui/savedlist/SavedEntryDialog.h"

#include "ui/payload/SavedFormNames.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include <utility>

SavedEntryDialog::SavedEntryDialog(QWidget* parent, const QString& title, SavedEntry entry, Apply apply)
    : QDialog(parent),
      entry_(std::move(entry)),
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
        form_->setCurrentIndex(static_cast<int>(datagram->form));
        data_ = new QLineEdit(QString::fromStdString(datagram->data), this);
        data_->setMinimumWidth(360);
        layout->addRow(tr("&Form:"), form_);
        layout->addRow(tr("&Data:"), data_);
    } else {
        layout->addRow(tr("Steps:"), new QLabel(tr("%n step(s), as the list file holds them", nullptr,
                                                   static_cast<int>(entry_.steps()->size())),
                                                this));
    }
    to_->setPlaceholderText(tr("HOST:PORT, or empty for the terminal's address and port"));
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
    }
    return entry;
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
