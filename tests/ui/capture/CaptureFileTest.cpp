/*
 * Tests how a capture reaches the disk: bounded memory during a flood, the last write at Close,
 * and the reason given when writing fails. Datagrams go in through Add and come back through
 * ReadCapture, so the content is judged by a separate reader. Failures are provoked with
 * FileSizeLimit, which caps file growth while it is in scope, or by removing the file.
 * SaveWholeFile is tested beside it for leaving nothing behind when it fails.
 */
#include "ui/capture/CaptureFile.h"

#include "FileSizeLimit.h"
#include "core/capture/CaptureReader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <string>

// No event loop runs here, so the once-a-second write never comes: whatever
// reaches the file before the end went there because enough had gathered.
TEST(CaptureFile, AFloodGoesToTheFileAsItGathersAndWholeAtTheEnd) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("flood.pcapng"));
    auto created = CaptureFile::Create(path);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CaptureFile>>(created))
        << std::get<QString>(created).toStdString();
    auto capture = std::move(std::get<std::unique_ptr<CaptureFile>>(created));

    const Ipv4Endpoint peer{Ipv4Address(127, 0, 0, 1), 5000};
    const Ipv4Endpoint local{Ipv4Address(127, 0, 0, 2), 4000};
    std::vector<std::uint8_t> payload(1400);
    constexpr int Datagrams = 2000;
    std::size_t added = 0;
    for (int index = 0; index < Datagrams; ++index) {
        // The index goes into the first two bytes, low byte first, so each datagram can be
        // recognised after reading: 300 becomes 2C 01.
        payload[0] = static_cast<std::uint8_t>(index);
        payload[1] = static_cast<std::uint8_t>(index >> 8);
        capture->Add(CapturedDatagram{index, true, peer, local, payload});
        added += payload.size();
        // What is held in memory stays within the limit and one datagram.
        ASSERT_LE(static_cast<qint64>(added), QFileInfo(path).size() +
                                                  static_cast<qint64>(CaptureFile::LargestPendingBytes) +
                                                  static_cast<qint64>(payload.size()))
            << "after datagram " << index;
    }
    const auto failure = capture->Close();
    ASSERT_FALSE(failure) << failure->toStdString();

    const auto packets = ReadCapture(path);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), static_cast<std::size_t>(Datagrams));
    for (int index = 0; index < Datagrams; ++index) {
        const QByteArray& bytes = (*packets)[static_cast<std::size_t>(index)].payload;
        ASSERT_EQ(bytes.size(), 1400);
        // The casts to unsigned come first because a plain char may be negative, which would spoil
        // the combined number.
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8, index & 0xFFFF);
    }
}

// No event loop runs here either: what was added waits in memory for the
// last write, which Close() makes.
TEST(CaptureFile, CloseWritesWhatIsPendingOrSaysWhyItCannot) {
    enum class Spoil { Nothing, LimitSize, Remove };
    const struct {
        const char* name;
        Spoil spoil;
        std::optional<std::string> failure;
    } cases[] = {
        {"nothing wrong", Spoil::Nothing, std::nullopt},
        // The write is cut short at the limit; the one for the rest says why.
        {"the file may grow no more", Spoil::LimitSize, "File too large"},
        {"the file was removed", Spoil::Remove, "the file was removed"},
    };
    // Turned into std::string so that the test framework can compare and print it.
    const auto closed = [](CaptureFile& capture) -> std::optional<std::string> {
        const auto failure = capture.Close();
        return failure ? std::optional(failure->toStdString()) : std::nullopt;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("last.pcapng"));
        auto created = CaptureFile::Create(path);
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<CaptureFile>>(created));
        auto capture = std::move(std::get<std::unique_ptr<CaptureFile>>(created));
        const std::vector<std::uint8_t> payload(1000, 0x5A);
        constexpr int Datagrams = 10;
        for (int index = 0; index < Datagrams; ++index) {
            capture->Add(CapturedDatagram{
                index, true, {Ipv4Address::Loopback(), 5000}, {Ipv4Address::Loopback(), 4000}, payload});
        }
        // Optional, so that the limit can be lifted inside the loop, before the second Close.
        std::optional<FileSizeLimit> limit;
        if (c.spoil == Spoil::LimitSize) {
            // Leaves room for 1000 more bytes while ten payloads of 1000 wait, so the last write
            // starts well and then runs into the limit.
            limit.emplace(static_cast<rlim_t>(QFileInfo(path).size()) + payload.size());
        } else if (c.spoil == Spoil::Remove) {
            ASSERT_TRUE(QFile::remove(path));
        }
        EXPECT_EQ(closed(*capture), c.failure);
        // With the limit gone a second attempt could succeed, so the same answer below shows that
        // none is made.
        limit.reset();
        // Closed is closed: the answer stays, nothing more is written.
        EXPECT_EQ(closed(*capture), c.failure);
        if (!c.failure) {
            const auto packets = ReadCapture(path);
            ASSERT_TRUE(packets);
            EXPECT_EQ(packets->size(), static_cast<std::size_t>(Datagrams));
        }
    }
}

TEST(CaptureFile, AWholeFileThatDoesNotFitIsNotSavedAndSaysWhy) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("history.pcapng"));
    const std::vector<std::uint8_t> bytes(10000, 0x5A);
    std::optional<QString> failure;
    {
        // The limit covers just the save, 10,000 bytes against 4096, and is gone before the checks
        // write any output of their own.
        const FileSizeLimit limit(4096);
        failure = SaveWholeFile(path, bytes);
    }
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->toStdString(), "File too large");
    EXPECT_FALSE(QFileInfo::exists(path));
    // Neither the target nor a helper file may remain in the folder.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList()) << "a temporary file was left behind";
}
