#pragma once

#include "core/capture/PcapngWriter.h"

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

// A pcapng capture that grows as datagrams come: they gather in memory and go
// to the file at least once a second, so a crash loses at most the last
// second, and whenever a mebibyte has gathered, so a flood does not pile up
// in memory. The first failed write, or the file gone from its folder, ends it:
// nothing more is written and stopped() says why. Close() writes the rest and
// says whether the capture failed; the destructor only closes the file.
class CaptureFile : public QObject {
    Q_OBJECT
public:
    static constexpr int WriteIntervalMs = 1000;
    static constexpr std::size_t LargestPendingBytes = std::size_t{1024} * 1024;
    // The file name that stands for standard output.
    static constexpr const char* StandardOutput = "-";

    using CreateResult = std::variant<std::unique_ptr<CaptureFile>, QString>;
    // Creates (or empties) the file and writes the capture's head; "-" writes
    // to standard output. Gives the capture, or why the file cannot be
    // written.
    static CreateResult Create(const QString& path);
    // Closes the file; what Close() did not write is lost.
    ~CaptureFile() override;

    void Add(const CapturedDatagram& datagram);
    // Writes what is pending now; false once the capture has stopped.
    bool Write();
    // Writes what is pending and closes the file. Why the capture failed,
    // when it did: the write that stopped it earlier, or this last one, which
    // the caller hears here rather than through stopped(). Nothing is
    // written after it.
    std::optional<QString> Close();

    const QString& path() const { return path_; }
    std::uint64_t datagramCount() const { return datagramCount_; }
    bool isStopped() const { return stopReason_.has_value(); }
    // Why it stopped, once it did.
    const std::optional<QString>& stopReason() const { return stopReason_; }

signals:
    void stopped(const QString& reason);

private:
    CaptureFile(const QString& path, std::unique_ptr<QFile> file);
    // Writes what is pending; why not, when it could not.
    std::optional<QString> WritePending();
    // Ends the capture for the reason given; Stop() also emits stopped().
    void Fail(const QString& reason);
    void Stop(const QString& reason);
    bool FileStillThere() const;

    QString path_;
    std::unique_ptr<QFile> file_;
    PcapngWriter writer_;
    std::vector<std::uint8_t> pending_;
    std::uint64_t datagramCount_ = 0;
    std::optional<QString> stopReason_;
    QTimer writeTimer_;
};

// Writes a whole file, to a temporary name in the same folder first and then
// renamed, so that a failure leaves nothing half-written. Nothing on
// success, else why it failed.
std::optional<QString> SaveWholeFile(const QString& path, std::span<const std::uint8_t> bytes);

// The application as capture files name it, e.g. "Wirelark 1.0".
std::string_view CapturingApplication();
