#include "ui/capture/CaptureFile.h"

#include "ui/capture/CaptureLogging.h"

#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Writes the file head or the datagrams gathered since the last write. A
// write the system cuts short (a disk that fills up takes what fits) says
// nothing of why; the next one, for the rest, fails with the reason.
std::optional<QString> WriteAll(QFileDevice& file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const qint64 written =
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
        if (written <= 0) {
            return file.errorString();
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return std::nullopt;
}

}  // namespace

std::string_view CapturingApplication() {
    return "Wirelark " WIRELARK_VERSION;
}

CaptureFile::CreateResult CaptureFile::Create(const QString& path) {
    auto file = std::make_unique<QFile>();
    // The datagrams gather here, not in the file's own buffer, so that each
    // write reaches the system and says how it went.
    const bool opened =
        path == QLatin1String(StandardOutput)
            ? file->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered)
            : (file->setFileName(path), file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered));
    if (!opened) {
        return file->errorString();
    }
    std::unique_ptr<CaptureFile> capture(new CaptureFile(path, std::move(file)));
    PcapngWriter::AppendFileHead(capture->pending_, CapturingApplication());
    if (!capture->Write()) {
        return *capture->stopReason_;
    }
    return capture;
}

CaptureFile::CaptureFile(const QString& path, std::unique_ptr<QFile> file) : path_(path), file_(std::move(file)) {
    writeTimer_.setInterval(WriteIntervalMs);
    connect(&writeTimer_, &QTimer::timeout, this, &CaptureFile::Write);
    writeTimer_.start();
}

CaptureFile::~CaptureFile() = default;

void CaptureFile::Add(const CapturedDatagram& datagram) {
    if (isStopped()) {
        return;
    }
    if (writer_.AppendDatagram(pending_, datagram)) {
        ++datagramCount_;
    }
    if (pending_.size() >= LargestPendingBytes) {
        Write();
    }
}

bool CaptureFile::Write() {
    if (isStopped()) {
        return false;
    }
    if (const auto failure = WritePending()) {
        Stop(*failure);
        return false;
    }
    return true;
}

std::optional<QString> CaptureFile::Close() {
    if (!file_->isOpen()) {
        return stopReason_;
    }
    writeTimer_.stop();
    if (!isStopped()) {
        if (const auto failure = WritePending()) {
            Fail(*failure);
        }
    }
    file_->close();
    if (!isStopped() && file_->error() != QFileDevice::NoError) {
        Fail(file_->errorString());
    }
    return stopReason_;
}

std::optional<QString> CaptureFile::WritePending() {
    if (!FileStillThere()) {
        return tr("the file was removed");
    }
    if (auto failure = WriteAll(*file_, pending_)) {
        return failure;
    }
    pending_.clear();
    return std::nullopt;
}

bool CaptureFile::FileStillThere() const {
    if (path_ == QLatin1String(StandardOutput)) {
        return true;
    }
    // Writing to a file that was deleted or replaced would go nowhere anyone
    // can see.
    struct stat opened {};
    struct stat named {};
    return ::fstat(file_->handle(), &opened) == 0 && ::stat(path_.toLocal8Bit().constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

void CaptureFile::Fail(const QString& reason) {
    qCWarning(lcCapture, "recording to %s stopped: %s", qUtf8Printable(path_), qUtf8Printable(reason));
    stopReason_ = reason;
    writeTimer_.stop();
    pending_.clear();
}

void CaptureFile::Stop(const QString& reason) {
    Fail(reason);
    emit stopped(reason);
}

std::optional<QString> SaveWholeFile(const QString& path, std::span<const std::uint8_t> bytes) {
    QSaveFile file(path);
    // Unbuffered, as captures are: a buffered last write that the system
    // cuts short passes unnoticed, and a cut file would be committed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        return file.errorString();
    }
    if (auto failure = WriteAll(file, bytes)) {
        file.cancelWriting();
        qCWarning(lcCapture, "saving %s failed: %s", qUtf8Printable(path), qUtf8Printable(*failure));
        return failure;
    }
    if (!file.commit()) {
        qCWarning(lcCapture, "saving %s failed: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return file.errorString();
    }
    return std::nullopt;
}
