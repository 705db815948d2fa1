#include "ui/savedlist/SavedDatagramsWindow.h"

#include "ui/payload/SavedFormNames.h"
#include "ui/savedlist/SavedEntryDialog.h"
#include "ui/savedlist/SavedListStore.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

const char* const ListFiles = QT_TRANSLATE_NOOP("SavedDatagramsWindow", "Saved lists (*.json)");

}  // namespace

SavedDatagramsWindow::SavedDatagramsWindow(SavedListStore& store, const DialogServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      store_(store),
      services_(services),
      tree_(new QTreeWidget(this)),
      notice_(new QLabel(this)),
      buttons_(new QWidget(this)) {
    setWindowTitle(tr("Saved Datagrams"));
    tree_->setHeaderLabels({tr("Name"), tr("Form"), tr("Data"), tr("To")});
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setAllColumnsShowFocus(true);
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(2, QHeaderView::Stretch);
    // Enter and a double click both activate a row.
    connect(tree_, &QTreeWidget::activated, this, &SavedDatagramsWindow::Send);
    notice_->setWordWrap(true);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* column = new QVBoxLayout(buttons_);
    column->setContentsMargins(0, 0, 0, 0);
    AddButton(tr("&Send"), &SavedDatagramsWindow::Send);
    AddButton(tr("&Add\u2026"), &SavedDatagramsWindow::Add);
    AddButton(tr("&Edit\u2026"), &SavedDatagramsWindow::Edit);
    AddButton(tr("&Delete"), &SavedDatagramsWindow::Delete);
    connect(AddButton(tr("Move &Up"), nullptr), &QPushButton::clicked, this, [this] { MoveBy(-1); });
    connect(AddButton(tr("Move Do&wn"), nullptr), &QPushButton::clicked, this, [this] { MoveBy(1); });
    AddButton(tr("&Import\u2026"), &SavedDatagramsWindow::Import);
    AddButton(tr("E&xport\u2026"), &SavedDatagramsWindow::Export);
    column->addStretch();
    connect(AddButton(tr("&Close"), nullptr), &QPushButton::clicked, this, &QWidget::close);

    auto* row = new QHBoxLayout;
    row->addWidget(tree_, 1);
    row->addWidget(buttons_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row, 1);
    layout->addWidget(notice_);
    resize(640, 320);

    connect(&store_, &SavedListStore::changed, this, &SavedDatagramsWindow::Refill);
    Refill();
}

QPushButton* SavedDatagramsWindow::AddButton(const QString& text, void (SavedDatagramsWindow::*handler)()) {
    auto* button = new QPushButton(text, buttons_);
    // The list keeps the focus: Enter sends its row, not a button.
    button->setAutoDefault(false);
    buttons_->layout()->addWidget(button);
    if (handler != nullptr) {
        connect(button, &QPushButton::clicked, this, handler);
    }
    return button;
}

QPushButton* SavedDatagramsWindow::button(const QString& text) const {
    for (QPushButton* button : buttons_->findChildren<QPushButton*>()) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            return button;
        }
    }
    return nullptr;
}

QString SavedDatagramsWindow::notice() const {
    return notice_->text();
}

void SavedDatagramsWindow::ShowNotice(const QString& text) {
    notice_->setText(text);
}

void SavedDatagramsWindow::Refill() {
    const std::optional<std::size_t> selected = SelectedIndex();
    tree_->clear();
    for (const SavedEntry& entry : store_.list().entries()) {
        QStringList columns{QString::fromStdString(entry.name)};
        if (const SavedDatagram* datagram = entry.datagram()) {
            columns << SavedFormNames::Text(datagram->form) << QString::fromStdString(datagram->data);
        } else {
            columns << tr("Sequence") << tr("%n step(s)", nullptr, static_cast<int>(entry.steps()->size()));
        }
        columns << (entry.to ? QString::fromStdString(entry.to->ToString()) : QString());
        tree_->addTopLevelItem(new QTreeWidgetItem(columns));
    }
    for (int column = 0; column < tree_->columnCount(); ++column) {
        if (column != 2) {
            tree_->resizeColumnToContents(column);
        }
    }
    if (selected && tree_->topLevelItemCount() > 0) {
        Select(std::min(*selected, static_cast<std::size_t>(tree_->topLevelItemCount() - 1)));
    }
}

std::optional<std::size_t> SavedDatagramsWindow::SelectedIndex() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(tree_->indexOfTopLevelItem(item));
}

void SavedDatagramsWindow::Select(std::size_t index) {
    tree_->setCurrentItem(tree_->topLevelItem(static_cast<int>(index)));
}

void SavedDatagramsWindow::Send() {
    if (const auto index = SelectedIndex()) {
        emit sendRequested(*index);
    }
}

void SavedDatagramsWindow::Add() {
    AskToAdd(SavedEntry{});
}

void SavedDatagramsWindow::AskToAdd(const SavedEntry& entry) {
    OpenEntryDialog(tr("Add a Saved Datagram"), entry, std::nullopt);
}

void SavedDatagramsWindow::Edit() {
    if (const auto index = SelectedIndex()) {
        OpenEntryDialog(tr("Edit a Saved Datagram"), store_.list().entries()[*index], index);
    }
}

void SavedDatagramsWindow::OpenEntryDialog(const QString& title, const SavedEntry& entry,
                                           std::optional<std::size_t> replacing) {
    if (entryDialog_ != nullptr) {
        entryDialog_->activateWindow();
        return;
    }
    entryDialog_ = new SavedEntryDialog(this, title, entry, [this, replacing](const SavedEntry& changed) {
        return store_.Apply(
            [&](SavedList& list) { return replacing ? list.Replace(*replacing, changed) : list.Add(changed); });
    });
    // Gone once answered, however it was: accepting only hides a dialog.
    connect(entryDialog_, &QDialog::finished, entryDialog_, &QObject::deleteLater);
    connect(entryDialog_, &QDialog::accepted, this, [this, replacing] {
        Select(replacing ? *replacing : store_.list().size() - 1);
        ShowNotice(QString());
    });
    // Modal to this window only: the terminal keeps working.
    entryDialog_->open();
}

void SavedDatagramsWindow::Delete() {
    const auto index = SelectedIndex();
    if (!index) {
        return;
    }
    const auto refused = store_.Apply([&](SavedList& list) { return list.Remove(*index); });
    ShowNotice(refused.value_or(QString()));
}

void SavedDatagramsWindow::MoveBy(int offset) {
    const auto index = SelectedIndex();
    if (!index) {
        return;
    }
    const auto target = static_cast<std::ptrdiff_t>(*index) + offset;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(store_.list().size())) {
        return;
    }
    const auto to = static_cast<std::size_t>(target);
    const auto refused = store_.Apply([&](SavedList& list) -> std::optional<ListProblem> {
        list.Move(*index, to);
        return std::nullopt;
    });
    ShowNotice(refused.value_or(QString()));
    Select(refused ? *index : to);
}

void SavedDatagramsWindow::Import() {
    const QString path = services_.chooseOpenFile(this, tr("Import Saved Datagrams"), tr(ListFiles));
    if (path.isEmpty()) {
        return;
    }
    const auto refused = store_.Import(path);
    ShowNotice(refused ? tr("Not imported: %1").arg(*refused) : tr("Imported %1").arg(path));
}

void SavedDatagramsWindow::Export() {
    QString path = services_.chooseSaveFile(this, tr("Export Saved Datagrams"), tr(ListFiles));
    if (path.isEmpty()) {
        return;
    }
    if (!path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".json");
    }
    const auto refused = store_.Export(path);
    ShowNotice(refused ? tr("Not exported: %1").arg(*refused) : tr("Exported to %1").arg(path));
}

SavedEntryDialog* SavedDatagramsWindow::entryDialog() const {
    return entryDialog_;
}
