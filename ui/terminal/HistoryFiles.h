#pragma once

#include "core/capture/PcapngWriter.h"
#include "ui/capture/CaptureFile.h"
#include "ui/dialogkit/DialogServices.h"

#include <QObject>
#include <QString>

#include <memory>

class PacketHistory;
class QAction;
class QWidget;

// What the terminal keeps beyond its 20 slots: "Save History As..." writes
// the records in the ring to a capture or a text file; "Record to File..."
// writes every datagram received and sent from then on to a capture file,
// through "Clear History" and port changes, until it is turned off or the
// window closes.
class HistoryFiles : public QObject {
    Q_OBJECT
public:
    HistoryFiles(QWidget* window, const DialogServices& services);
    ~HistoryFiles() override;

    QAction* saveAction() const { return saveAction_; }
    QAction* recordAction() const { return recordAction_; }

    // Asks for a file and writes the history to it: a .pcapng capture, or
    // with .txt the history text as shown; a name with neither gets .pcapng.
    // The window runs it for the save action with its own history.
    void SaveHistoryAs(const PacketHistory& history);
    // Asks for a file and records to it, or stops recording.
    void ToggleRecording();
    void StopRecording();

    // A datagram received or sent, for the recording.
    void Add(const CapturedDatagram& datagram);
    bool isRecording() const { return recording_ != nullptr; }
    // "recording to NAME (n datagrams)", why the recording stopped, or empty.
    QString StatusText() const;

private:
    void OnRecordingStopped(const QString& reason);
    // "recording to NAME stopped: reason"
    static QString StoppedText(const QString& path, const QString& reason);

    QWidget* window_;
    DialogServices services_;
    QAction* saveAction_;
    QAction* recordAction_;
    std::unique_ptr<CaptureFile> recording_;
    QString stoppedReason_;
};
