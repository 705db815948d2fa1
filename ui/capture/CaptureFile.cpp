#include "ui/capture/CaptureFile.h"

#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// One write of the file head and the datagrams gathered since the last.
bool WriteAll(QFile& file, const std::vector<std::uint8_t>& bytes) {
    return file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size()) &&
           file.flush();
}

}  // namespace

std::string_view CapturingApplication() {
    return "Wirelark " WIRELARK_VERSION;
}

CaptureFile::CreateResult CaptureFile::Create(const QString& path) {
    auto file = std::make_unique<QFile>();
    const bool opened = path == QLatin1String(StandardOutput)
                            ? file->open(stdout, QIODevice::WriteOnly | QIODevice::Unbuffered)
                            : (file->setFileName(path), file->open(QIODevice::WriteOnly | QIODevice::Truncate));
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

CaptureFile::~CaptureFile() {
    if (!isStopped()) {
        WriteAll(*file_, pending_);
    }
}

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
    if (!FileStillThere()) {
        Stop(QStringLiteral("the file was removed"));
        return false;
    }
    if (pending_.empty()) {
        return true;
    }
    if (!WriteAll(*file_, pending_)) {
        Stop(file_->errorString());
        return false;
    }
    pending_.clear();
    return true;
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

void CaptureFile::Stop(const QString& reason) {
    stopReason_ = reason;
    writeTimer_.stop();
    pending_.clear();
    emit stopped(reason);
}

std::optional<QString> SaveWholeFile(const QString& path, std::span<const std::uint8_t> bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    if (file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size()) ||
        !file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}
