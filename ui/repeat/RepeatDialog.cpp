/*
 * Asks how often to repeat a send and, if the caller passes an interval, how far apart. The
 * constructor fills both boxes, and the caller reads them back through intervalMs and count once
 * the dialog is accepted.
 */
#include "ui/repeat/RepeatDialog.h"

#include "ui/repeat/RepeatSchedule.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QSpinBox>

RepeatDialog::RepeatDialog(QWidget* parent, std::optional<std::int64_t> intervalMs, std::uint64_t count)
    : QDialog(parent), interval_(new QSpinBox(this)), count_(new QSpinBox(this)) {
    setWindowTitle(tr("Repeat"));
    // The range is set before the value: a spin box holds values to its range, which is 0 to 99 at
    // first, so 1000 would become 99.
    interval_->setRange(static_cast<int>(ShortestIntervalMs), static_cast<int>(LongestIntervalMs));
    interval_->setSuffix(tr(" ms"));
    interval_->setValue(static_cast<int>(intervalMs.value_or(ShortestIntervalMs)));
    count_->setRange(0, RepeatSchedule::MostRepeats);
    // 0 stands for no end: the box says so rather than "0".
    count_->setSpecialValueText(tr("until stopped"));
    count_->setValue(static_cast<int>(count));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QFormLayout(this);
    if (intervalMs) {
        layout->addRow(tr("Send every:"), interval_);
    } else {
        // Without an interval the box gets no row, but still exists for intervalMs to read.
        interval_->hide();
    }
    layout->addRow(tr("Times:"), count_);
    layout->addRow(buttons);
    QSpinBox* first = intervalMs ? interval_ : count_;
    first->setFocus();
    first->selectAll();
}

std::int64_t RepeatDialog::intervalMs() const {
    return interval_->value();
}

// The cast loses nothing, as the range starts at 0.
std::uint64_t RepeatDialog::count() const {
    return static_cast<std::uint64_t>(count_->value());
}
