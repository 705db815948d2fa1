/*
 * Writes captured datagrams to files in two ways: the history ring saved whole on request, and a
 * recording that takes each datagram given to Add until it stops. The state they turn on is
 * recording_: ToggleRecording fills it once a file is open, and StopRecording, or
 * OnRecordingStopped when the capture itself stops, empties it. The tick on the record action
 * follows it, and stoppedReason_ keeps the last failure for StatusText.
 */
#include "ui/terminal/HistoryFiles.h"

#include "core/capture/RecordCapture.h"
#include "core/packetlog/PacketHistory.h"

#include <QAction>
#include <QFileInfo>
#include <QWidget>

#include <vector>

namespace {

const QString CaptureSuffix = QStringLiteral("pcapng");
const QString TextSuffix = QStringLiteral("txt");

// The records of the ring, oldest first, as a whole capture file.
std::vector<std::uint8_t> CaptureOfHistory(const PacketHistory& history) {
    std::vector<std::uint8_t> bytes;
    PcapngWriter::AppendFileHead(bytes, CapturingApplication());
    PcapngWriter writer;
    // writeIndex is one past the newest record and the modulo wraps the walk. With 4 slots, oldest
    // 2 and write 1, slots 2, 3 and 0 are written; equal indexes leave the file head alone.
    for (int index = history.oldestIndex(); index != history.writeIndex();
         index = (index + 1) % PacketHistory::SlotCount) {
        writer.AppendDatagram(bytes, CaptureOf(*history.slot(index)));
    }
    return bytes;
}

}  // namespace

HistoryFiles::HistoryFiles(QWidget* window, const DialogServices& services)
    : QObject(window),
      window_(window),
      services_(services),
      saveAction_(new QAction(tr("Save History As\u2026"), window)),
      recordAction_(new QAction(tr("Record to File\u2026"), window)) {
    saveAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    recordAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));
    recordAction_->setCheckable(true);
    for (QAction* action : {saveAction_, recordAction_}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window_->addAction(action);
    }
    // QAction emits triggered for the user's action but not for setChecked, so the setChecked
    // calls below do not come back into ToggleRecording.
    connect(recordAction_, &QAction::triggered, this, &HistoryFiles::ToggleRecording);
}

HistoryFiles::~HistoryFiles() {
    // Nobody is left to be told when this last write fails; the capture logs
    // it.
    if (recording_) {
        recording_->Close();
    }
}

void HistoryFiles::SaveHistoryAs(const PacketHistory& history) {
    QString path = services_.chooseSaveFile(window_, tr("Save History As"), tr("Captures (*.pcapng);;Text (*.txt)"));
    if (path.isEmpty()) {
        return;
    }
    const QString suffix = QFileInfo(path).suffix().toLower();
    // "trace" becomes "trace.pcapng" and "trace.log" becomes "trace.log.pcapng", while "trace.TXT"
    // is kept. suffix still holds the old ending afterwards, which is not "txt", so these files
    // get the capture format.
    if (suffix != CaptureSuffix && suffix != TextSuffix) {
        path += QLatin1Char('.') + CaptureSuffix;
    }
    std::vector<std::uint8_t> bytes;
    if (suffix == TextSuffix) {
        const std::string_view text = history.text();
        bytes.assign(text.begin(), text.end());
    } else {
        bytes = CaptureOfHistory(history);
    }
    if (const auto failure = SaveWholeFile(path, bytes)) {
        services_.showMessage(window_, tr("The history could not be saved to %1: %2").arg(path, *failure));
    }
}

void HistoryFiles::ToggleRecording() {
    if (recording_) {
        StopRecording();
        return;
    }
    // Qt has already ticked the checkable action when triggered arrives. It is unticked until a
    // file is open, so a cancelled dialog or a failed Create leaves it off.
    recordAction_->setChecked(false);
    QString path = services_.chooseSaveFile(window_, tr("Record to File"), tr("Captures (*.pcapng)"));
    if (path.isEmpty()) {
        return;
    }
    // A new name without an ending gets one; an existing file is taken as
    // it is named.
    if (QFileInfo(path).suffix().isEmpty() && !QFileInfo::exists(path)) {
        path += QLatin1Char('.') + CaptureSuffix;
    }
    auto created = CaptureFile::Create(path);
    if (const auto* failure = std::get_if<QString>(&created)) {
        services_.showMessage(window_, tr("Cannot record to %1: %2").arg(path, *failure));
        return;
    }
    recording_ = std::move(std::get<std::unique_ptr<CaptureFile>>(created));
    connect(recording_.get(), &CaptureFile::stopped, this, &HistoryFiles::OnRecordingStopped);
    // Cleared only once the new file is open, so a cancelled dialog leaves the last failure on
    // show.
    stoppedReason_.clear();
    recordAction_->setChecked(true);
}

void HistoryFiles::StopRecording() {
    if (recording_) {
        // A last write that fails is told as a write that failed while
        // recording.
        if (const auto failure = recording_->Close()) {
            // The path belongs to the capture, so the text is made before the reset below.
            stoppedReason_ = StoppedText(recording_->path(), *failure);
        }
        recording_.reset();
    }
    recordAction_->setChecked(false);
}

QString HistoryFiles::StoppedText(const QString& path, const QString& reason) {
    return tr("recording to %1 stopped: %2").arg(QFileInfo(path).fileName(), reason);
}

void HistoryFiles::OnRecordingStopped(const QString& reason) {
    // The path is read before release() leaves recording_ null; after that Add drops datagrams and
    // StatusText shows this reason.
    stoppedReason_ = StoppedText(recording_->path(), reason);
    // The capture is gone from this signal's end; it goes once the signal has
    // returned.
    recording_.release()->deleteLater();
    recordAction_->setChecked(false);
}

void HistoryFiles::Add(const CapturedDatagram& datagram) {
    if (recording_) {
        recording_->Add(datagram);
    }
}

QString HistoryFiles::StatusText() const {
    if (recording_) {
        return tr("recording to %1 (%2 datagrams)")
            .arg(QFileInfo(recording_->path()).fileName())
            .arg(recording_->datagramCount());
    }
    // Empty after a recording that closed without failure, as only failures set it.
    return stoppedReason_;
}
