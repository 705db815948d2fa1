// Reads arbitrary bytes as the text of a stored value, in memory, through the
// program's own reading path: the text parser of the core, and the settings
// store's reading of what QSettings hands it, a string or any other kind a
// settings file can yield, and the registry's numbers. Each must agree with a
// parse of its own.
//
// Input: the bytes of the value.
#include "ExpectedStoredNumber.h"
#include "FuzzCheck.h"

#include "core/settings/SettingsValues.h"
#include "ui/settings/SettingsStore.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// A number the settings file holds as another kind than text: the first bytes
// of the input, big-endian, zero when there are none.
std::uint64_t LeadingNumber(const std::uint8_t* data, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < size && index < sizeof value; ++index) {
        value = value << 8 | data[index];
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(ParseStoredValue(bytes) == ExpectedStoredNumber(bytes));

    // QSettings reads an INI file as UTF-8; a value read as Latin-1 gives
    // every byte a character of its own.
    const auto length = static_cast<qsizetype>(size);
    const QString utf8 = QString::fromUtf8(bytes.data(), length);
    const QString latin1 = QString::fromLatin1(bytes.data(), length);
    for (const QString& text : {utf8, latin1}) {
        const QVariant stored(text);
        FUZZ_CHECK(StoredNumber(stored, false) == ExpectedStoredNumber(stored));
    }
    FUZZ_CHECK(ExpectedStoredNumber(QVariant(latin1)) == ExpectedStoredNumber(bytes));

    // A list ("1, 2"), a byte array (@ByteArray), a serialised number
    // (@Variant) or no value at all is no number of ours, whatever it holds.
    const std::uint64_t number = LeadingNumber(data, size);
    double real = 0;
    std::memcpy(&real, &number, sizeof real);
    const QVariant others[] = {
        QVariant(utf8.split(QLatin1Char(','))),
        QVariant(QStringList{utf8}),
        QVariant(QByteArray(bytes.data(), length)),
        QVariant(static_cast<int>(number)),
        QVariant(static_cast<uint>(number)),
        QVariant(static_cast<qulonglong>(number)),
        QVariant(real),
        QVariant(number != 0),
        QVariant(),
    };
    for (const QVariant& stored : others) {
        FUZZ_CHECK(!StoredNumber(stored, false).has_value());
    }

    // The registry hands a REG_DWORD over as a signed number: every one of
    // the 32 bits is the program's number.
    const auto dword = static_cast<std::uint32_t>(number);
    FUZZ_CHECK(StoredNumber(QVariant(static_cast<int>(dword)), true) == dword);
    FUZZ_CHECK(StoredNumber(QVariant(static_cast<uint>(dword)), true) == dword);
    FUZZ_CHECK(StoredNumber(QVariant(utf8), true) == ExpectedStoredNumber(QVariant(utf8)));
    return 0;
}
