// Reads arbitrary settings file contents through the settings store: every
// value must come out as the number stored for it or as its default, and a
// save of all four over such a file must load back.
//
// Input: the bytes of the settings file.
//
// The file lives in a folder under TMPDIR, or under /dev/shm when TMPDIR is
// not set: each save writes a new file, syncs it and renames it over the old
// one, and on a disk those syncs would take most of a run.
#include "ExpectedStoredNumber.h"
#include "FuzzCheck.h"

#include "core/settings/SettingsValues.h"
#include "ui/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// A folder of its own in the file system in memory, unless TMPDIR names
// another place.
QString SettingsRootTemplate() {
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    if (qEnvironmentVariableIsEmpty("TMPDIR") && memory.isDir() && memory.isWritable()) {
        return memory.filePath() + QStringLiteral("/settings_file_fuzzer-XXXXXX");
    }
    return QDir::tempPath() + QStringLiteral("/settings_file_fuzzer-XXXXXX");
}

// Lives until the fuzzer exits; the folder is removed then.
struct Environment {
    Environment(int& argc, char** argv)
        : application(argc, argv),
          settingsRoot(SettingsRootTemplate()),
          filePath(settingsRoot.filePath(QStringLiteral("WIRELARK.conf"))),
          store(SettingsLocation::File(filePath)) {}

    QCoreApplication application;
    QTemporaryDir settingsRoot;
    QString filePath;
    SettingsStore store;
    qint64 inputNumber = 0;
};
Environment* environment = nullptr;

// QSettings keeps a parsed file while its size and time stamp stay the same,
// and two inputs of one size are often written within a millisecond. Each
// input's file therefore gets a time stamp of its own, in the past, so that it
// differs from every other input's and from that of a save.
QDateTime TimeStampOfInput(qint64 inputNumber) {
    return QDateTime::fromSecsSinceEpoch(946684800 + inputNumber, Qt::UTC);
}

// The value as the file holds it, read past the store: its key in the
// [Settings] group as QSettings reads it, judged apart from the program.
std::uint32_t StoredOrDefault(const QSettings& file, const char* key, std::uint32_t defaultValue) {
    const QVariant value = file.value(QStringLiteral("Settings/") + QLatin1String(key));
    return ExpectedStoredNumber(value).value_or(defaultValue);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    environment = new Environment(*argc, *argv);
    std::atexit([] { delete environment; });
    FUZZ_CHECK(environment->settingsRoot.isValid());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString& filePath = environment->filePath;
    const SettingsStore& store = environment->store;
    {
        QFile file(filePath);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
                   static_cast<qint64>(size));
        FUZZ_CHECK(file.flush());
        FUZZ_CHECK(file.setFileTime(TimeStampOfInput(++environment->inputNumber), QFileDevice::FileModificationTime));
    }

    constexpr std::uint32_t PortMask = 0xFFFF;
    {
        const QSettings file(filePath, QSettings::IniFormat);
        FUZZ_CHECK(store.LoadIPAddr() == StoredOrDefault(file, SettingsKeys::IPAddr, SettingsDefaults::IPAddr));
        FUZZ_CHECK(store.LoadLport() ==
                   (StoredOrDefault(file, SettingsKeys::Lport, SettingsDefaults::Lport) & PortMask));
        FUZZ_CHECK(store.LoadRport() ==
                   (StoredOrDefault(file, SettingsKeys::Rport, SettingsDefaults::Rport) & PortMask));
        FUZZ_CHECK(store.LoadFlags() == StoredOrDefault(file, SettingsKeys::Flags, SettingsDefaults::Flags));
    }

    // Closing the window saves all four over whatever the file held.
    store.SaveIPAddr(0xC0A80114u);
    store.SaveRport(65535);
    store.SaveLport(0);
    store.SaveFlags(0x10203u);
    FUZZ_CHECK(store.LoadIPAddr() == 0xC0A80114u);
    FUZZ_CHECK(store.LoadRport() == 65535);
    FUZZ_CHECK(store.LoadLport() == 0);
    FUZZ_CHECK(store.LoadFlags() == 0x10203u);
    return 0;
}
