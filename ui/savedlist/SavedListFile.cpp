/*
 * Turns a saved list into JSON text and back. For reading, the bytes are parsed to a JSON
 * document, ListReader turns that into entries, and then either SavedList::Make builds a list from
 * them or SavedListImport::CheckJoining checks them against an existing one. A problem found in
 * the entries is carried as a path into the document, which ErrorAt matches with the bytes to make
 * the error for the caller. For writing, Format puts the text together from the Append functions,
 * and they have to stay in step with what ListReader accepts. In ListReader an empty result means
 * that the problem is already recorded, so callers return at once and the first problem is the one
 * reported.
 */
#include "ui/savedlist/SavedListFile.h"

#include "core/savedlist/SavedListImport.h"
#include "ui/jsonfile/JsonText.h"
#include "ui/payload/ReplyMatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <initializer_list>

namespace {

namespace Keys = SavedListKeys;

// The functions here and ListReader have no tr() of their own, so they share this one translation
// context.
QString Translated(const char* text) {
    return QCoreApplication::translate("SavedListFile", text);
}

// The length is passed along because a string_view need not end in a null character.
QString KeyName(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

QString Quoted(const QString& name) {
    return QLatin1Char('\'') + name + QLatin1Char('\'');
}

using JsonText::Shown;

std::string Utf8(const QString& text) {
    return text.toStdString();
}

using JsonFile::Below;
using JsonFile::ErrorAt;

// Reads the document into entries, value by value; the first problem stops
// it.
class ListReader : public JsonFile::ValueReader {
public:
    std::optional<std::vector<SavedEntry>> Read(const QJsonDocument& document);
    std::optional<SequenceStep> ReadStep(const QJsonValue& value, const ValuePath& path, const QString& where);

private:
    std::optional<SavedEntry> ReadEntry(const QJsonValue& value, std::size_t index, const ValuePath& path);
    std::optional<SavedDatagram> ReadDatagram(const QJsonObject& object, const ValuePath& path, const QString& where);
    // The outer optional is empty when reading failed; the inner one is empty when the object has
    // no "to".
    std::optional<std::optional<HostAndPort>> ReadTo(const QJsonObject& object, const ValuePath& path,
                                                     const QString& where);
    std::optional<SequenceStep> ReadExpect(const QJsonValue& value, const ValuePath& path, const QString& where);
    std::optional<std::uint32_t> ReadMilliseconds(const QJsonValue& value, const ValuePath& path, std::string_view key,
                                                  const QString& where);
};

std::optional<std::uint32_t> ListReader::ReadMilliseconds(const QJsonValue& value, const ValuePath& path,
                                                          std::string_view key, const QString& where) {
    // Anything but a number becomes -1 here and is refused below. The floor test refuses
    // fractions: 1.5 has the floor 1 and fails, while 250 and 250.0 both pass.
    const double number = value.toDouble(-1);
    if (!value.isDouble() || number < 0 || number > SavedList::LongestWaitMs || std::floor(number) != number) {
        // The arg calls apply to the translated text alone, not to where, so a percent sign in an
        // entry's name within where is left as it is. The value from the document goes in last for
        // the same reason.
        return Fail<std::uint32_t>(path, where + Translated("\"%1\" is a whole number of milliseconds from 0 to "
                                                            "%2, not %3")
                                                     .arg(KeyName(key))
                                                     .arg(SavedList::LongestWaitMs)
                                                     .arg(Shown(value)));
    }
    return static_cast<std::uint32_t>(number);
}

std::optional<std::optional<HostAndPort>> ListReader::ReadTo(const QJsonObject& object, const ValuePath& path,
                                                             const QString& where) {
    const QString key = KeyName(Keys::To);
    if (!object.contains(key)) {
        // Spelled out because a plain std::nullopt would make the outer optional empty, which
        // callers take for a failure.
        return std::optional<HostAndPort>();
    }
    const QJsonValue value = object.value(key);
    auto to = value.isString() ? HostAndPort::Parse(Utf8(value.toString())) : std::nullopt;
    if (!to) {
        return Fail<std::optional<HostAndPort>>(
            Below(path, Keys::To),
            where + Translated("\"to\" is HOST:PORT, a port from 1 to 65535, not %1").arg(Shown(value)));
    }
    return to;
}

// Reads only "form" and "data" and ignores other keys. Callers run OnlyKeys first, since an entry
// and a "send" object allow different keys around the datagram.
std::optional<SavedDatagram> ListReader::ReadDatagram(const QJsonObject& object, const ValuePath& path,
                                                      const QString& where) {
    const QString formKey = KeyName(Keys::Form);
    const QString dataKey = KeyName(Keys::Data);
    if (!object.contains(formKey) || !object.contains(dataKey)) {
        return Fail<SavedDatagram>(path, where + Translated("a datagram has \"form\" (text, escapes or hex) and "
                                                            "\"data\""));
    }
    const QJsonValue formValue = object.value(formKey);
    const auto form = formValue.isString() ? Keys::FormNamed(Utf8(formValue.toString())) : std::nullopt;
    if (!form) {
        return Fail<SavedDatagram>(
            Below(path, Keys::Form),
            where + Translated("\"form\" is text, escapes or hex, not %1").arg(Shown(formValue)));
    }
    auto data = ReadText(object.value(dataKey), Below(path, Keys::Data), Keys::Data, where);
    if (!data) {
        return std::nullopt;
    }
    return SavedDatagram{*form, std::move(*data)};
}

// Checks the shape first (an object, known keys, exactly one kind of match, a time limit) and the
// values after that, so the code below can rely on matchKey being set.
std::optional<SequenceStep> ListReader::ReadExpect(const QJsonValue& value, const ValuePath& path,
                                                   const QString& where) {
    const QString which = Translated(
        "an expect has one of \"contains\", \"hex_prefix\" and \"regex\", and "
        "\"within_ms\"");
    if (!value.isObject()) {
        return Fail<SequenceStep>(path, where + which);
    }
    const QJsonObject expect = value.toObject();
    if (!OnlyKeys(expect, path, {Keys::Contains, Keys::HexPrefix, Keys::Regex, Keys::WithinMs}, where, which)) {
        return std::nullopt;
    }
    std::optional<std::string_view> matchKey;
    // Looks for the kinds in this fixed order, whatever their order in the file. With both
    // "contains" and "regex" present, "contains" is kept and the problem is reported at "regex".
    for (const std::string_view key : {Keys::Contains, Keys::HexPrefix, Keys::Regex}) {
        if (!expect.contains(KeyName(key))) {
            continue;
        }
        if (matchKey) {
            return Fail<SequenceStep>(Below(path, key), where + which, true);
        }
        matchKey = key;
    }
    if (!matchKey || !expect.contains(KeyName(Keys::WithinMs))) {
        return Fail<SequenceStep>(path, where + which);
    }
    const auto within =
        ReadMilliseconds(expect.value(KeyName(Keys::WithinMs)), Below(path, Keys::WithinMs), Keys::WithinMs, where);
    const ValuePath matchPath = Below(path, *matchKey);
    // The text is read only when the time was good; reading it after a failure could replace the
    // problem already recorded.
    auto text = within ? ReadText(expect.value(KeyName(*matchKey)), matchPath, *matchKey, where) : std::nullopt;
    if (!text) {
        return std::nullopt;
    }
    if (*matchKey == Keys::Contains) {
        return ExpectStep{ReplyMatch::Contains(std::move(*text)), *within};
    }
    if (*matchKey == Keys::HexPrefix) {
        // The text is checked while the list is read, and the error's character index goes along
        // so that the message can point into the hex text itself.
        auto match = ReplyMatch::HexPrefix(std::move(*text));
        if (const auto* error = std::get_if<ByteFormError>(&match)) {
            return Fail<SequenceStep>(matchPath, where + QString::fromStdString(error->message), false,
                                      error->characterIndex);
        }
        return ExpectStep{std::get<ReplyMatch>(std::move(match)), *within};
    }
    // The engine checks the pattern here, so that a list with one it refuses
    // is refused whole.
    auto matcher = ReplyMatcher::Create(ReplyMatch::Regex(std::move(*text)));
    if (const auto* error = std::get_if<ByteFormError>(&matcher)) {
        return Fail<SequenceStep>(
            matchPath,
            where + Translated("\"regex\" is no regular expression: %1").arg(QString::fromStdString(error->message)),
            false, error->characterIndex);
    }
    // Only the match is kept in the step; the matcher was made just to have the pattern checked.
    return ExpectStep{std::get<ReplyMatcher>(matcher).match(), *within};
}

// Reads one step for ReadEntry and also for SavedListFile::ReadStep, which has no document around
// it. The path and where are therefore the caller's, and nothing here depends on the enclosing
// sequence.
std::optional<SequenceStep> ListReader::ReadStep(const QJsonValue& value, const ValuePath& path, const QString& where) {
    const QString which = Translated("a step has one of \"send\", \"wait_ms\" and \"expect\"");
    if (!value.isObject()) {
        return Fail<SequenceStep>(path, where + which);
    }
    const QJsonObject step = value.toObject();
    if (!OnlyKeys(step, path, {Keys::Send, Keys::WaitMs, Keys::Expect}, where, which)) {
        return std::nullopt;
    }
    // OnlyKeys has let through nothing but the three step keys, so a size of 1 means exactly one
    // of them. Both {} and a step with "send" and "wait_ms" together stop here, and a step that is
    // neither a wait nor an expect below must be a send.
    if (step.size() != 1) {
        return Fail<SequenceStep>(path, where + which);
    }
    if (step.contains(KeyName(Keys::WaitMs))) {
        const auto milliseconds =
            ReadMilliseconds(step.value(KeyName(Keys::WaitMs)), Below(path, Keys::WaitMs), Keys::WaitMs, where);
        // The optional is written out because the two branches of the conditional need a common
        // type.
        return milliseconds ? std::optional<SequenceStep>(WaitStep{*milliseconds}) : std::nullopt;
    }
    if (step.contains(KeyName(Keys::Expect))) {
        return ReadExpect(step.value(KeyName(Keys::Expect)), Below(path, Keys::Expect), where);
    }
    const QJsonValue send = step.value(KeyName(Keys::Send));
    const ValuePath sendPath = Below(path, Keys::Send);
    // A string is taken as an entry's name without looking it up: the reader has no finished list
    // to look in, and the entry may come later in the file.
    if (send.isString()) {
        return SendEntryStep{Utf8(send.toString())};
    }
    if (!send.isObject()) {
        return Fail<SequenceStep>(sendPath, where + Translated("\"send\" is an entry's name or a datagram "
                                                               "{\"form\": ..., \"data\": ...}, not %1")
                                                        .arg(Shown(send)));
    }
    const QJsonObject datagram = send.toObject();
    // Stray keys are refused here, before ReadDatagram and ReadTo, which look only at their own
    // keys.
    if (!OnlyKeys(datagram, sendPath, {Keys::Form, Keys::Data, Keys::To}, where,
                  Translated("a datagram has \"form\", \"data\" and \"to\""))) {
        return std::nullopt;
    }
    auto read = ReadDatagram(datagram, sendPath, where);
    if (!read) {
        return std::nullopt;
    }
    auto to = ReadTo(datagram, sendPath, where);
    if (!to) {
        return std::nullopt;
    }
    return SendDatagramStep{std::move(*read), std::move(*to)};
}

// Reads the name first so that later messages can use it, then the destination, then either the
// datagram or the steps. Rules between entries are not checked here, as only one entry is seen at
// a time.
std::optional<SavedEntry> ListReader::ReadEntry(const QJsonValue& value, std::size_t index, const ValuePath& path) {
    // Until the name is known, messages count entries from 1: index 2 gives "entry 3: ". After
    // that they quote the name instead.
    QString where = Translated("entry %1: ").arg(index + 1);
    const QString which = Translated("an entry has \"name\", \"form\", \"data\", \"to\" and \"steps\"");
    if (!value.isObject()) {
        return Fail<SavedEntry>(path, where + Translated("an entry is an object {\"name\": ..., ...}"));
    }
    const QJsonObject object = value.toObject();
    const QString nameKey = KeyName(Keys::Name);
    if (!object.contains(nameKey)) {
        return Fail<SavedEntry>(path, where + Translated("an entry needs a \"name\""));
    }
    auto name = ReadText(object.value(nameKey), Below(path, Keys::Name), Keys::Name, where);
    if (!name) {
        return std::nullopt;
    }
    where = Translated("entry %1: ").arg(Quoted(QString::fromStdString(*name)));
    // Comes after the name is read, so that a message about an unknown key can say which entry has
    // it.
    if (!OnlyKeys(object, path, {Keys::Name, Keys::Form, Keys::Data, Keys::To, Keys::Steps}, where, which)) {
        return std::nullopt;
    }
    auto to = ReadTo(object, path, where);
    if (!to) {
        return std::nullopt;
    }
    const QString stepsKey = KeyName(Keys::Steps);
    // One of the two keys is enough. An entry with "data" alone then reaches ReadDatagram, which
    // says that "form" is needed too, and "data" next to "steps" is refused as both kinds at once.
    const bool hasDatagram = object.contains(KeyName(Keys::Form)) || object.contains(KeyName(Keys::Data));
    if (!object.contains(stepsKey)) {
        if (!hasDatagram) {
            return Fail<SavedEntry>(path, where + Translated("an entry is a datagram (\"form\" and \"data\") or a "
                                                             "sequence (\"steps\")"));
        }
        auto datagram = ReadDatagram(object, path, where);
        if (!datagram) {
            return std::nullopt;
        }
        return SavedEntry{std::move(*name), std::move(*to), std::move(*datagram)};
    }
    if (hasDatagram) {
        return Fail<SavedEntry>(Below(path, Keys::Steps),
                                where + Translated("an entry is a datagram (\"form\" and \"data\") or a sequence "
                                                   "(\"steps\"), not both"),
                                true);
    }
    const QJsonValue stepsValue = object.value(stepsKey);
    const ValuePath stepsPath = Below(path, Keys::Steps);
    if (!stepsValue.isArray()) {
        return Fail<SavedEntry>(stepsPath, where + Translated("\"steps\" is an array [{...}, ...]"));
    }
    const QJsonArray steps = stepsValue.toArray();
    SequenceSteps read;
    read.reserve(static_cast<std::size_t>(steps.size()));
    for (qsizetype step = 0; step < steps.size(); ++step) {
        const QString stepWhere =
            SavedListFile::StepPlace(static_cast<std::size_t>(step), QString::fromStdString(*name));
        // The name was copied into the step's place above and is moved out only after the loop,
        // since each step's messages need it. One bad step drops the entire entry.
        auto one = ReadStep(steps[step], Below(stepsPath, static_cast<std::size_t>(step)), stepWhere);
        if (!one) {
            return std::nullopt;
        }
        read.push_back(std::move(*one));
    }
    return SavedEntry{std::move(*name), std::move(*to), std::move(read)};
}

// Checks from the outside in: the object, its version, its keys, then the entries in file order.
// Entries keep their position, so index 4 of the result is index 4 of the file's array, which
// later problem paths rely on.
std::optional<std::vector<SavedEntry>> ListReader::Read(const QJsonDocument& document) {
    if (!document.isObject()) {
        return Fail<std::vector<SavedEntry>>({}, Translated("a list is a JSON object {\"wirelark\": 1, "
                                                            "\"entries\": [...]}"));
    }
    const QJsonObject root = document.object();
    const QString versionKey = KeyName(Keys::Version);
    if (!root.contains(versionKey)) {
        return Fail<std::vector<SavedEntry>>({}, Translated("not a Wirelark list: it has no \"wirelark\": 1"));
    }
    const QJsonValue version = root.value(versionKey);
    // A version that is not a number, such as the string "1", becomes -1 and is refused. This
    // comes before the key check, so that a file of another version is told about its version and
    // not about a key unknown here.
    if (version.toDouble(-1) != Keys::CurrentVersion) {
        return Fail<std::vector<SavedEntry>>({std::string(Keys::Version)},
                                             Translated("\"wirelark\" is the format's version, which is 1 for "
                                                        "this program, not %1")
                                                 .arg(Shown(version)));
    }
    if (!OnlyKeys(root, {}, {Keys::Version, Keys::Entries}, QString(),
                  Translated("a list has \"wirelark\" and \"entries\""))) {
        return std::nullopt;
    }
    const QJsonValue entriesValue = root.value(KeyName(Keys::Entries));
    const ValuePath entriesPath{std::string(Keys::Entries)};
    // A missing "entries" makes an empty list. A null is a value, not undefined, so it goes on to
    // the array check and is refused.
    if (entriesValue.isUndefined()) {
        return std::vector<SavedEntry>();
    }
    if (!entriesValue.isArray()) {
        return Fail<std::vector<SavedEntry>>(entriesPath, Translated("\"entries\" is an array [{...}, ...]"));
    }
    const QJsonArray entries = entriesValue.toArray();
    std::vector<SavedEntry> read;
    read.reserve(static_cast<std::size_t>(entries.size()));
    for (qsizetype index = 0; index < entries.size(); ++index) {
        auto entry = ReadEntry(entries[index], static_cast<std::size_t>(index),
                               Below(entriesPath, static_cast<std::size_t>(index)));
        if (!entry) {
            return std::nullopt;
        }
        read.push_back(std::move(*entry));
    }
    return read;
}

void AppendJsonString(QByteArray& out, std::string_view text) {
    JsonText::AppendString(out, text);
}

void AppendKey(QByteArray& out, std::string_view key) {
    JsonText::AppendKey(out, key);
}

// Writes the two members without braces, because they go in an entry after its name as well as in
// the object of a "send" step.
void AppendDatagram(QByteArray& out, const SavedDatagram& datagram) {
    AppendKey(out, Keys::Form);
    AppendJsonString(out, Keys::FormName(datagram.form));
    out += ", ";
    AppendKey(out, Keys::Data);
    AppendJsonString(out, datagram.data);
}

// Brings its own leading comma, so it has to follow another member. Without a destination it
// writes nothing, which ReadTo reads back as no destination.
void AppendTo(QByteArray& out, const std::optional<HostAndPort>& to) {
    if (to) {
        out += ", ";
        AppendKey(out, Keys::To);
        AppendJsonString(out, to->ToString());
    }
}

// Writes what ListReader::ReadStep reads. A new kind of step needs a branch here and one there:
// without a branch it would come out as {}, which the reader refuses.
void AppendStep(QByteArray& out, const SequenceStep& step) {
    out += '{';
    if (const auto* send = std::get_if<SendEntryStep>(&step)) {
        AppendKey(out, Keys::Send);
        AppendJsonString(out, send->entry);
    } else if (const auto* written = std::get_if<SendDatagramStep>(&step)) {
        AppendKey(out, Keys::Send);
        out += '{';
        AppendDatagram(out, written->datagram);
        AppendTo(out, written->to);
        out += '}';
    } else if (const auto* wait = std::get_if<WaitStep>(&step)) {
        AppendKey(out, Keys::WaitMs);
        out += QByteArray::number(wait->milliseconds);
    } else if (const auto* expect = std::get_if<ExpectStep>(&step)) {
        AppendKey(out, Keys::Expect);
        out += '{';
        const ReplyMatch::Kind kind = expect->match.kind();
        // The last branch takes every kind that is not one of the first two, so a new kind of
        // match has to be added before it.
        AppendKey(out, kind == ReplyMatch::Kind::Contains    ? Keys::Contains
                       : kind == ReplyMatch::Kind::HexPrefix ? Keys::HexPrefix
                                                             : Keys::Regex);
        AppendJsonString(out, expect->match.text());
        out += ", ";
        AppendKey(out, Keys::WithinMs);
        out += QByteArray::number(expect->withinMs);
        out += '}';
    }
    out += '}';
}

// Shifting by 20 divides by 1024 * 1024, so the limit of 16 * 1024 * 1024 bytes is shown as 16.
QString TooLarge(const QString& path) {
    return Translated("%1 is larger than %2 MiB: no list is").arg(path).arg(SavedListFile::LargestFile >> 20);
}

// Shares its name with the reader's inherited ReadText: inside ListReader the name means that one,
// and the SavedListFile functions get this one, which takes a path.
std::variant<QByteArray, ListFileError> ReadText(const QString& path) {
    return JsonFile::ReadWhole(path, SavedListFile::LargestFile, TooLarge(path));
}

// The entries as the file writes them, before the list's rules are checked.
std::variant<std::vector<SavedEntry>, ListFileError> ParseEntries(const QByteArray& json) {
    auto document = JsonFile::ParseDocument(json);
    if (auto* error = std::get_if<ListFileError>(&document)) {
        return std::move(*error);
    }
    ListReader reader;
    auto entries = reader.Read(std::get<QJsonDocument>(document));
    if (!entries) {
        // The problem is dereferenced without a test, so each way of returning nothing from
        // ListReader has to record one, as Fail does.
        return ErrorAt(json, *reader.problem);
    }
    return *std::move(entries);
}

// Fits a problem found by the list's own rules to the form that JsonFile::ErrorAt takes. Its path
// has to use the file's keys and entry indices, because it is looked up in the same JSON text.
ListFileError ErrorAt(const QByteArray& json, const ListProblem& problem) {
    return JsonFile::ErrorAt(json, JsonFile::ReadProblem{problem.path, false, problem.characterIndex,
                                                         QString::fromStdString(problem.message)});
}

}  // namespace

QString SavedListFile::StepPlace(std::size_t step, const QString& sequence) {
    // The name is filled in last, so that a percent sign in it is not taken for a place to fill.
    return Translated("step %1 of %2: ").arg(step + 1).arg(Quoted(sequence));
}

QString SavedListFile::DefaultPath(const QString& settingsFolder) {
    return QDir(settingsFolder).filePath(QString::fromLatin1(FileName));
}

std::variant<SavedList, ListFileError> SavedListFile::Read(const QString& path, IfMissing ifMissing) {
    // Only a file that does not exist counts as an empty list. One that exists is read either way,
    // so a damaged list is reported and not mistaken for an empty one.
    if (ifMissing == IfMissing::EmptyList && !QFile::exists(path)) {
        return SavedList();
    }
    auto json = ReadText(path);
    if (auto* error = std::get_if<ListFileError>(&json)) {
        return std::move(*error);
    }
    return Parse(std::get<QByteArray>(json));
}

// Problems come from two stages, reading the values and then the list's rules in SavedList::Make,
// and both are reported as a ListFileError. No partial list is returned.
std::variant<SavedList, ListFileError> SavedListFile::Parse(const QByteArray& json) {
    auto entries = ParseEntries(json);
    if (auto* error = std::get_if<ListFileError>(&entries)) {
        return std::move(*error);
    }
    auto made = SavedList::Make(std::get<std::vector<SavedEntry>>(std::move(entries)));
    if (auto* problem = std::get_if<ListProblem>(&made)) {
        return ErrorAt(json, *problem);
    }
    return std::get<SavedList>(std::move(made));
}

std::variant<std::vector<SavedEntry>, ListFileError> SavedListFile::ReadToImport(const QString& path,
                                                                                 const SavedList& list) {
    auto json = ReadText(path);
    if (auto* error = std::get_if<ListFileError>(&json)) {
        return std::move(*error);
    }
    return ParseToImport(std::get<QByteArray>(json), list);
}

// Returns the entries without joining them to list, which is only read; adding them is up to the
// caller. A parse error skips the check, since get_if then gives null, and is returned as it
// stands in entries.
std::variant<std::vector<SavedEntry>, ListFileError> SavedListFile::ParseToImport(const QByteArray& json,
                                                                                  const SavedList& list) {
    auto entries = ParseEntries(json);
    if (const auto* read = std::get_if<std::vector<SavedEntry>>(&entries)) {
        if (const auto problem = SavedListImport::CheckJoining(*read, list)) {
            return ErrorAt(json, *problem);
        }
    }
    return entries;
}

std::variant<SequenceStep, QString> SavedListFile::ReadStep(const QJsonObject& step, const QString& where) {
    ListReader reader;
    // There is no document to point into, so the path is empty, and of the problem only the
    // message is returned.
    auto read = reader.ReadStep(step, {}, where);
    if (!read) {
        return reader.problem->message;
    }
    return *std::move(read);
}

// Writes the members in a fixed order with fixed line breaks, so equal lists give equal text. The
// layout is for people; the reader does not depend on it.
QByteArray SavedListFile::Format(const SavedList& list) {
    QByteArray out = "{";
    AppendKey(out, Keys::Version);
    out += QByteArray::number(Keys::CurrentVersion);
    out += ",\n ";
    AppendKey(out, Keys::Entries);
    out += '[';
    const auto& entries = list.entries();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const SavedEntry& entry = entries[index];
        // The comma goes before each entry but the first, so none is left after the last, which
        // JSON would not allow. With no entries the brackets close at once.
        out += index == 0 ? "\n   {" : ",\n   {";
        AppendKey(out, Keys::Name);
        AppendJsonString(out, entry.name);
        if (const SavedDatagram* datagram = entry.datagram()) {
            out += ", ";
            AppendDatagram(out, *datagram);
            AppendTo(out, entry.to);
        } else {
            // The destination is written before the steps, so it stays on the line with the name
            // and does not follow a long array.
            AppendTo(out, entry.to);
            out += ", ";
            AppendKey(out, Keys::Steps);
            out += '[';
            // An entry that is no datagram holds steps, so the pointer is dereferenced without a
            // test.
            const SequenceSteps& steps = *entry.steps();
            for (std::size_t step = 0; step < steps.size(); ++step) {
                out += step == 0 ? "\n      " : ",\n      ";
                AppendStep(out, steps[step]);
            }
            out += ']';
        }
        out += '}';
    }
    out += "]}\n";
    return out;
}

std::optional<QString> SavedListFile::Write(const QString& path, const SavedList& list) {
    // The text is complete in memory before WriteWhole gets it, so building it never leaves half a
    // file behind.
    return JsonFile::WriteWhole(path, Format(list));
}
