// Reads arbitrary bytes as the saved list's file. A refusal must say where:
// a line and a column inside the text. A list that is read must be written
// back as a file that reads as the same list, and whose writing is the same
// text again.
//
// Input: the file's bytes.
#include "FuzzCheck.h"

#include "ui/savedlist/SavedListFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto read = SavedListFile::Parse(json);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        const qsizetype lines = json.count('\n') + 1;
        FUZZ_CHECK(error->line >= 1 && error->line <= lines);
        // A column counts characters of its line, and the end of the line
        // is a place too.
        const QList<QByteArray> texts = json.split('\n');
        const qsizetype lineLength = texts[error->line - 1].size();
        FUZZ_CHECK(error->column >= 1 && error->column <= lineLength + 1);
        FUZZ_CHECK(!error->message.isEmpty());
        FUZZ_CHECK(!error->Text().isEmpty());
        return 0;
    }
    const SavedList& list = std::get<SavedList>(read);
    const QByteArray written = SavedListFile::Format(list);
    const auto again = SavedListFile::Parse(written);
    FUZZ_CHECK(std::holds_alternative<SavedList>(again));
    FUZZ_CHECK(std::get<SavedList>(again) == list);
    FUZZ_CHECK(SavedListFile::Format(std::get<SavedList>(again)) == written);
    return 0;
}
