// Reads arbitrary bytes as the saved list's file. A refusal must say where:
// a line and a column inside the text. A list that is read must be written
// back as a file that reads as the same list, and whose writing is the same
// text again. The same bytes imported into a list must be refused the same
// way, or join it by each of the user's choices as a list that keeps every
// name it held and takes every imported entry it did not skip.
//
// Input: the file's bytes.
#include "FuzzCheck.h"

#include "core/savedlist/SavedListImport.h"
#include "ui/savedlist/SavedListFile.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <variant>

namespace {

void CheckPlace(const QByteArray& json, const ListFileError& error) {
    const qsizetype lines = json.count('\n') + 1;
    FUZZ_CHECK(error.line >= 1 && error.line <= lines);
    // A column counts characters of its line, and the end of the line is a
    // place too.
    const QList<QByteArray> texts = json.split('\n');
    const qsizetype lineLength = texts[error.line - 1].size();
    FUZZ_CHECK(error.column >= 1 && error.column <= lineLength + 1);
    FUZZ_CHECK(!error.message.isEmpty());
    FUZZ_CHECK(!error.Text().isEmpty());
}

// A list the imported entries may send, and whose names they may take.
const SavedList& ListToJoin() {
    static const SavedList list = std::get<SavedList>(SavedListFile::Parse(R"({"wirelark": 1, "entries": [
        {"name": "ping", "form": "text", "data": "ping"},
        {"name": "reset", "form": "hex", "data": "01 06 {crc16-modbus}"},
        {"name": "boot", "steps": [{"send": "reset"}, {"wait_ms": 200}, {"send": "ping"}]}]})"));
    return list;
}

void CheckImport(const QByteArray& json) {
    const SavedList& list = ListToJoin();
    const auto read = SavedListFile::ParseToImport(json, list);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        CheckPlace(json, *error);
        return;
    }
    const auto& imported = std::get<std::vector<SavedEntry>>(read);
    using SavedListImport::NameClash;
    for (const NameClash clash : {NameClash::Replace, NameClash::KeepBoth, NameClash::Skip}) {
        const auto merged = SavedListImport::Merge(list, imported, clash);
        if (std::holds_alternative<ListProblem>(merged)) {
            continue;
        }
        const auto& [joined, report] = std::get<SavedListImport::Merged>(merged);
        for (const SavedEntry& entry : list.entries()) {
            FUZZ_CHECK(joined.Find(entry.name) != nullptr);
        }
        const std::size_t skipped = report.skipped.size();
        FUZZ_CHECK(joined.size() == list.size() + imported.size() - skipped - report.replaced.size());
        FUZZ_CHECK(report.added.size() + report.replaced.size() + report.keptBoth.size() + skipped == imported.size());
        for (const auto& [name, keptAs] : report.keptBoth) {
            FUZZ_CHECK(joined.Find(keptAs) != nullptr);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckImport(json);
    const auto read = SavedListFile::Parse(json);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        CheckPlace(json, *error);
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
