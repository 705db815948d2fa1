// Reads arbitrary settings file contents through the settings store: every
// value must come out as its default or as the number stored for it, and a
// save over such a file must load back.
//
// Input: the bytes of the settings file.
#include "FuzzCheck.h"

#include "settings/SettingsStore.h"
#include "settings/SettingsValues.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// Lives until the fuzzer exits; the directory is removed then.
struct Environment {
    Environment(int& argc, char** argv) : application(argc, argv) {}

    QCoreApplication application;
    QTemporaryDir settingsRoot;
    QString filePath;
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

// The value as the settings file holds it, read past the store: the text of
// the key in the [Settings] group when it is a 32-bit decimal number, else the
// default.
std::uint32_t StoredOrDefault(const QSettings& file, const char* key, std::uint32_t defaultValue) {
    const QVariant value = file.value(QStringLiteral("Settings/") + QLatin1String(key));
    if (value.typeId() != QMetaType::QString) {
        return defaultValue;
    }
    const QByteArray text = value.toString().toLatin1();
    return ParseStoredValue(std::string_view(text.constData(), static_cast<std::size_t>(text.size())))
        .value_or(defaultValue);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    environment = new Environment(*argc, *argv);
    std::atexit([] { delete environment; });
    const QString root = environment->settingsRoot.path();
    FUZZ_CHECK(environment->settingsRoot.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(root));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, root);
    FUZZ_CHECK(QDir().mkpath(root + QStringLiteral("/Corvane")));
    environment->filePath = root + QStringLiteral("/Corvane/WIRELARK.conf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString& filePath = environment->filePath;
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
        FUZZ_CHECK(LoadIPAddr() == StoredOrDefault(file, SettingsKeys::IPAddr, SettingsDefaults::IPAddr));
        FUZZ_CHECK(LoadLport() == (StoredOrDefault(file, SettingsKeys::Lport, SettingsDefaults::Lport) & PortMask));
        FUZZ_CHECK(LoadRport() == (StoredOrDefault(file, SettingsKeys::Rport, SettingsDefaults::Rport) & PortMask));
        FUZZ_CHECK(LoadFlags() == StoredOrDefault(file, SettingsKeys::Flags, SettingsDefaults::Flags));
    }

    // Closing the window saves all four over whatever the file held.
    SaveIPAddr(0xC0A80114u);
    SaveRport(65535);
    SaveLport(0);
    SaveFlags(0x10203u);
    FUZZ_CHECK(LoadIPAddr() == 0xC0A80114u);
    FUZZ_CHECK(LoadRport() == 65535);
    FUZZ_CHECK(LoadLport() == 0);
    FUZZ_CHECK(LoadFlags() == 0x10203u);
    return 0;
}
