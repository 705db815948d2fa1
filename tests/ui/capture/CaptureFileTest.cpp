#include "ui/capture/CaptureFile.h"

#include "core/capture/CaptureReader.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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
    capture.reset();

    const auto packets = ReadCapture(path);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), static_cast<std::size_t>(Datagrams));
    for (int index = 0; index < Datagrams; ++index) {
        const QByteArray& bytes = (*packets)[static_cast<std::size_t>(index)].payload;
        ASSERT_EQ(bytes.size(), 1400);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]) | static_cast<std::uint8_t>(bytes[1]) << 8, index & 0xFFFF);
    }
}
