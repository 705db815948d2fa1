#pragma once

#include "core/listfile/ValuePath.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// Why a list or rules file was refused: where (line and column from 1, none
// for a file that could not be read at all) and why.
struct ListFileError {
    int line = 0;
    int column = 0;
    QString message;

    // "line 4, column 12: message", or the message alone.
    QString Text() const;

    bool operator==(const ListFileError&) const = default;
};

// What the files of lists and rules share: reading the whole file up to a
// size, parsing it with the place of a syntax error, reading its values with
// the place of the first wrong one, and writing it whole.
namespace JsonFile {

// What reading a file that is not there gives: nothing yet (the file in the
// settings folder before the first save) or an error (a file named to
// import).
enum class IfMissing { EmptyList, Error };

// The file's bytes; tooLarge is the refusal for a file over largest bytes.
std::variant<QByteArray, ListFileError> ReadWhole(const QString& path, qint64 largest, const QString& tooLarge);

// The document, or where the text stops being JSON.
std::variant<QJsonDocument, ListFileError> ParseDocument(const QByteArray& json);

// Writes a new file renamed over the old one, making the folder when it is
// missing. Why not, when it could not.
std::optional<QString> WriteWhole(const QString& path, const QByteArray& text);

// Copies the file to PATH.bak (PATH.bak2, PATH.bak3 and on when that is
// taken: an older copy is never written over), so that a file about to be
// replaced is kept. The copy's path, empty when there was no file to keep;
// why not, when it could not be copied.
std::variant<QString, ListFileError> KeepBeside(const QString& path);

ValuePath Below(ValuePath path, std::string_view key);
ValuePath Below(ValuePath path, std::size_t index);

// What is wrong with a value of a file that is valid JSON, and where.
struct ReadProblem {
    ValuePath path;
    // The key's place rather than its value's.
    bool atKey = false;
    std::optional<std::size_t> characterIndex;
    QString message;
};

// The problem with the line and column where it stands in json.
ListFileError ErrorAt(const QByteArray& json, const ReadProblem& problem);

// Reads a document value by value; the first problem stops it and stays in
// problem.
class ValueReader {
public:
    std::optional<ReadProblem> problem;

protected:
    template <class T>
    std::optional<T> Fail(ValuePath path, QString message, bool atKey = false,
                          std::optional<std::size_t> characterIndex = std::nullopt) {
        problem = ReadProblem{std::move(path), atKey, characterIndex, std::move(message)};
        return std::nullopt;
    }
    // False, with the problem, when the object has a key not in keys.
    bool OnlyKeys(const QJsonObject& object, const ValuePath& path, std::initializer_list<std::string_view> keys,
                  const QString& where, const QString& which);
    std::optional<std::string> ReadText(const QJsonValue& value, const ValuePath& path, std::string_view key,
                                        const QString& where);
};

}  // namespace JsonFile
