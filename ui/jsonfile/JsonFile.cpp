/*
 * Reads, parses and writes whole JSON files, and turns failures into messages that carry a line
 * and column where there is one. Syntax errors get their place in ParseDocument. Wrong values are
 * recorded by ValueReader as a path in problem, which ErrorAt later resolves against the text, so
 * it needs the same bytes the document was parsed from.
 */
#include "ui/jsonfile/JsonFile.h"

#include "ui/jsonfile/JsonLocator.h"
#include "ui/jsonfile/JsonText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonParseError>
#include <QSaveFile>

#include <algorithm>

namespace {

QString Translated(const char* text) {
    return QCoreApplication::translate("JsonFile", text);
}

QString KeyName(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

// Borrows the bytes without copying them, so the array must outlive the view and any locator built
// on it.
std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

}  // namespace

QString ListFileError::Text() const {
    if (line <= 0) {
        return message;
    }
    return Translated("line %1, column %2: %3").arg(line).arg(column).arg(message);
}

namespace JsonFile {

std::variant<QByteArray, ListFileError> ReadWhole(const QString& path, qint64 largest, const QString& tooLarge) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return ListFileError{0, 0, Translated("cannot read %1: %2").arg(path, file.errorString())};
    }
    // A device without a size (a pipe) is read up to the limit.
    QByteArray bytes = file.read(largest + 1);
    // One byte more than the limit was asked for, so a file of exactly largest bytes passes and a
    // longer one shows itself without being read to its end.
    if (bytes.size() > largest) {
        return ListFileError{0, 0, tooLarge};
    }
    return bytes;
}

std::variant<QJsonDocument, ListFileError> ParseDocument(const QByteArray& json) {
    QJsonParseError parseError;
    QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const JsonLocator locator(View(json));
        // The parser's offset is signed; a negative one would turn into a huge number in the cast,
        // so it is raised to 0 first.
        const JsonLocator::Position position =
            locator.PositionOf(static_cast<std::size_t>(std::max(0, parseError.offset)));
        return ListFileError{position.line, position.column,
                             Translated("not valid JSON: %1").arg(parseError.errorString())};
    }
    return document;
}

std::optional<QString> WriteWhole(const QString& path, const QByteArray& text) {
    const QString folder = QFileInfo(path).absolutePath();
    // Done before opening, because QSaveFile puts its temporary file in this folder; a folder that
    // already exists counts as success.
    if (!QDir().mkpath(folder)) {
        return Translated("cannot make the folder %1").arg(folder);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Translated("cannot write %1: %2").arg(path, file.errorString());
    }
    // The new text replaces the old file only in commit. After a short write commit is not called,
    // and the old file stays as it was.
    if (file.write(text) != text.size() || !file.commit()) {
        return Translated("cannot write %1: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}

std::variant<QString, ListFileError> KeepBeside(const QString& path) {
    if (!QFileInfo::exists(path)) {
        return QString();
    }
    // Tries PATH.bak, then PATH.bak2, PATH.bak3 and on until a name is free. QFile::copy also
    // refuses to overwrite, so a copy that appears after the check gives an error and is not lost.
    for (int number = 1;; ++number) {
        const QString copy = path + QStringLiteral(".bak") + (number > 1 ? QString::number(number) : QString());
        if (QFileInfo::exists(copy)) {
            continue;
        }
        QFile file(path);
        if (!file.copy(copy)) {
            return ListFileError{0, 0, Translated("cannot keep %1 as %2: %3").arg(path, copy, file.errorString())};
        }
        return copy;
    }
}

ValuePath Below(ValuePath path, std::string_view key) {
    path.emplace_back(std::string(key));
    return path;
}

ValuePath Below(ValuePath path, std::size_t index) {
    path.emplace_back(index);
    return path;
}

ListFileError ErrorAt(const QByteArray& json, const ReadProblem& problem) {
    const JsonLocator locator(View(json));
    std::size_t offset = locator.Find(problem.path, problem.atKey);
    // Only now is offset the string's opening quote, which CharacterOffset needs; at anything else
    // it returns the offset unchanged.
    if (problem.characterIndex) {
        offset = locator.CharacterOffset(offset, *problem.characterIndex);
    }
    const JsonLocator::Position position = locator.PositionOf(offset);
    return ListFileError{position.line, position.column, problem.message};
}

bool ValueReader::OnlyKeys(const QJsonObject& object, const ValuePath& path,
                           std::initializer_list<std::string_view> keys, const QString& where, const QString& which) {
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string key = member.key().toStdString();
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            // The path ends in the unknown key and atKey is true, so the message points at the
            // key's name and not at its value.
            Fail<bool>(Below(path, key),
                       where + Translated("unknown key \"%1\": %2").arg(JsonText::Shown(member.key()), which), true);
            return false;
        }
    }
    return true;
}

std::optional<std::string> ValueReader::ReadText(const QJsonValue& value, const ValuePath& path, std::string_view key,
                                                 const QString& where) {
    if (!value.isString()) {
        return Fail<std::string>(
            path, where + Translated("\"%1\" is a text in quotes, not %2").arg(KeyName(key), JsonText::Shown(value)));
    }
    return value.toString().toStdString();
}

}  // namespace JsonFile
