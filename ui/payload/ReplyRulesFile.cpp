/*
 * Reads reply rules from JSON and writes them back. Read loads a file up to a size limit and hands
 * it to Parse, which checks the syntax, lets RuleReader turn each value into a rule, and gives the
 * result to ReplyRules::Make. A problem in a value is noted as a path of keys and indices, since
 * the parsed document keeps no positions; ErrorAt then looks that path up in the raw text to get a
 * line and column. The first problem ends the reading, and no partial list is returned. In the
 * other direction, Write saves what Format builds.
 */
#include "ui/payload/ReplyRulesFile.h"

#include "ui/payload/JsonLocator.h"
#include "ui/payload/JsonText.h"
#include "ui/payload/ReplyMatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

namespace Keys = ReplyRuleKeys;
namespace ListKeys = SavedListKeys;
using JsonText::Shown;

QString Translated(const char* text) {
    return QCoreApplication::translate("ReplyRulesFile", text);
}

// The length is passed along because a string_view need not end in a null character.
QString KeyName(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

// Takes the path by value, so the caller's own stays as it was and can serve for the next key
// beside this one.
ValuePath Below(ValuePath path, std::string_view key) {
    path.emplace_back(std::string(key));
    return path;
}

// What is wrong with a value of a file that is valid JSON, and where.
struct ReadProblem {
    // The steps from the root: "rules", 2, "match", "regex" leads to the pattern of the third
    // rule. An empty path is the document itself.
    ValuePath path;
    // The key's place rather than its value's.
    bool atKey = false;
    // Set when the fault lies inside a text value: which of its characters is at fault, counted
    // from 0.
    std::optional<std::size_t> characterIndex;
    QString message;
};

// Reads the document into rules, value by value; the first problem stops it.
class RuleReader {
public:
    std::optional<std::vector<ReplyRule>> Read(const QJsonDocument& document);

    // Set whenever Read returns nothing; Parse relies on that and takes its value without asking.
    std::optional<ReadProblem> problem;

private:
    // Notes the problem and returns an empty optional of the type the caller returns, so that most
    // callers can fail in one statement. The functions that return bool call it for the note alone
    // and return false themselves.
    template <class T>
    std::optional<T> Fail(ValuePath path, QString message, bool atKey = false,
                          std::optional<std::size_t> characterIndex = std::nullopt) {
        problem = ReadProblem{std::move(path), atKey, characterIndex, std::move(message)};
        return std::nullopt;
    }
    bool OnlyKeys(const QJsonObject& object, const ValuePath& path, std::initializer_list<std::string_view> keys,
                  const QString& where, const QString& which);
    std::optional<ReplyRule> ReadRule(const QJsonValue& value, std::size_t index, const ValuePath& path);
    bool ReadOptions(const QJsonObject& object, const ValuePath& path, const QString& where, ReplyRule& rule);
    std::optional<ReplyMatch> ReadMatch(const QJsonValue& value, const ValuePath& path, const QString& where);
    std::optional<SavedDatagram> ReadReply(const QJsonValue& value, const ValuePath& path, const QString& where);
    std::optional<std::string> ReadText(const QJsonValue& value, const ValuePath& path, std::string_view key,
                                        const QString& where);
};

bool RuleReader::OnlyKeys(const QJsonObject& object, const ValuePath& path,
                          std::initializer_list<std::string_view> keys, const QString& where, const QString& which) {
    // QJsonObject goes through its keys in sorted order, so of several unknown keys the first by
    // name is reported, not the first in the file.
    for (auto member = object.begin(); member != object.end(); ++member) {
        const std::string key = member.key().toStdString();
        if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
            // The key is what is wrong here, hence the flag that places the error on it and not on
            // its value.
            Fail<bool>(Below(path, key), where + Translated("unknown key \"%1\": %2").arg(Shown(member.key()), which),
                       true);
            return false;
        }
    }
    return true;
}

// Takes a JSON string only: the number 5 is refused, not turned into "5". The result is UTF-8.
std::optional<std::string> RuleReader::ReadText(const QJsonValue& value, const ValuePath& path, std::string_view key,
                                                const QString& where) {
    if (!value.isString()) {
        return Fail<std::string>(
            path, where + Translated("\"%1\" is a text in quotes, not %2").arg(KeyName(key), Shown(value)));
    }
    return value.toString().toStdString();
}

std::optional<ReplyMatch> RuleReader::ReadMatch(const QJsonValue& value, const ValuePath& path, const QString& where) {
    const QString which =
        Translated("\"match\" has one of \"equals\", \"contains\", \"hex_prefix\", \"hex_mask\" and \"regex\"");
    // Exactly one key: none would leave nothing to match, and two would leave open which one
    // counts. The uses of object.begin() below rely on there being one.
    if (!value.isObject() || value.toObject().size() != 1) {
        return Fail<ReplyMatch>(path, where + which);
    }
    const QJsonObject object = value.toObject();
    const std::string key = object.begin().key().toStdString();
    const auto kind = Keys::MatchKindNamed(key);
    const ValuePath matchPath = Below(path, key);
    if (!kind) {
        return Fail<ReplyMatch>(
            matchPath, where + Translated("unknown match \"%1\": %2").arg(Shown(object.begin().key()), which), true);
    }
    auto text = ReadText(object.begin().value(), matchPath, key, where);
    if (!text) {
        return std::nullopt;
    }
    // The variant needs a value to start from, and Contains serves as both that and its own case.
    // The text is copied here because the other cases still move it into theirs.
    std::variant<ReplyMatch, ByteFormError> match = ReplyMatch::Contains(*text);
    switch (*kind) {
    case ReplyMatch::Kind::Equals:
        match = ReplyMatch::Equals(std::move(*text));
        break;
    case ReplyMatch::Kind::Contains:
        break;
    case ReplyMatch::Kind::HexPrefix:
        match = ReplyMatch::HexPrefix(std::move(*text));
        break;
    case ReplyMatch::Kind::HexMask:
        match = ReplyMatch::HexMask(std::move(*text));
        break;
    case ReplyMatch::Kind::Regex: {
        // The engine checks the pattern here, so that a file with one it
        // refuses is refused whole.
        auto matcher = ReplyMatcher::Create(ReplyMatch::Regex(std::move(*text)));
        // A pattern's refusal is reported here with words of its own; the check after the switch
        // is for the errors of the other kinds.
        if (const auto* error = std::get_if<ByteFormError>(&matcher)) {
            return Fail<ReplyMatch>(
                matchPath,
                where +
                    Translated("\"regex\" is no regular expression: %1").arg(QString::fromStdString(error->message)),
                false, error->characterIndex);
        }
        // Only the match is kept; the compiled engine goes with the matcher at the end of this
        // case.
        match = std::get<ReplyMatcher>(matcher).match();
        break;
    }
    }
    if (const auto* error = std::get_if<ByteFormError>(&match)) {
        return Fail<ReplyMatch>(matchPath, where + QString::fromStdString(error->message), false,
                                error->characterIndex);
    }
    return std::get<ReplyMatch>(std::move(match));
}

// Reads the form and the data as they are written: the data is not turned into bytes here.
std::optional<SavedDatagram> RuleReader::ReadReply(const QJsonValue& value, const ValuePath& path,
                                                   const QString& where) {
    const QString which = Translated("\"reply\" has \"form\" (text, escapes or hex) and \"data\"");
    if (!value.isObject()) {
        return Fail<SavedDatagram>(path, where + which);
    }
    const QJsonObject object = value.toObject();
    // Unknown keys are looked for before missing ones, so a misspelt "from" is pointed at itself
    // and not reported as a missing "form".
    if (!OnlyKeys(object, path, {ListKeys::Form, ListKeys::Data}, where, which)) {
        return std::nullopt;
    }
    const QString formKey = KeyName(ListKeys::Form);
    const QString dataKey = KeyName(ListKeys::Data);
    if (!object.contains(formKey) || !object.contains(dataKey)) {
        return Fail<SavedDatagram>(path, where + which);
    }
    const QJsonValue formValue = object.value(formKey);
    // A value that is no string has no form either, so it ends in the same message as an unknown
    // name.
    const auto form = formValue.isString() ? ListKeys::FormNamed(formValue.toString().toStdString()) : std::nullopt;
    if (!form) {
        return Fail<SavedDatagram>(
            Below(path, ListKeys::Form),
            where + Translated("\"form\" is text, escapes or hex, not %1").arg(Shown(formValue)));
    }
    auto data = ReadText(object.value(dataKey), Below(path, ListKeys::Data), ListKeys::Data, where);
    if (!data) {
        return std::nullopt;
    }
    return SavedDatagram{*form, std::move(*data)};
}

// Fills in the optional keys. One that is absent leaves the rule's member at its initial value;
// one that is present must have the right type, and null does not pass for absent.
bool RuleReader::ReadOptions(const QJsonObject& object, const ValuePath& path, const QString& where, ReplyRule& rule) {
    if (const QJsonValue delay = object.value(KeyName(Keys::DelayMs)); !delay.isUndefined()) {
        // A value that is no number becomes -1, which is outside the range.
        const double number = delay.toDouble(-1);
        // JSON has one kind of number, so whole ones are told by their floor: 1e2 passes as 100,
        // while 1.5 has the floor 1 and is refused.
        if (!delay.isDouble() || number < 0 || number > ReplyRules::LongestDelayMs || std::floor(number) != number) {
            Fail<bool>(Below(path, Keys::DelayMs),
                       where + Translated("\"delay_ms\" is a whole number of milliseconds from 0 to %1, not %2")
                                   .arg(ReplyRules::LongestDelayMs)
                                   .arg(Shown(delay)));
            return false;
        }
        // The checks above make this cast exact; a negative or too large double must not reach it.
        rule.delayMs = static_cast<std::uint32_t>(number);
    }
    // Both flags follow the same steps; each key is paired with the member it sets.
    for (const auto& [key, flag] : {std::pair{Keys::Once, &rule.once}, std::pair{Keys::Enabled, &rule.enabled}}) {
        const QJsonValue value = object.value(KeyName(key));
        if (value.isUndefined()) {
            continue;
        }
        if (!value.isBool()) {
            Fail<bool>(Below(path, key),
                       where + Translated("\"%1\" is true or false, not %2").arg(KeyName(key), Shown(value)));
            return false;
        }
        *flag = value.toBool();
    }
    return true;
}

std::optional<ReplyRule> RuleReader::ReadRule(const QJsonValue& value, std::size_t index, const ValuePath& path) {
    // Messages count rules from 1, so index 0 is "rule 1". The number serves until the name has
    // been read and takes its place.
    QString where = Translated("rule %1: ").arg(index + 1);
    const QString which =
        Translated("a rule has \"name\", \"match\", \"reply\", \"delay_ms\", \"once\" and \"enabled\"");
    if (!value.isObject()) {
        return Fail<ReplyRule>(path, where + Translated("a rule is an object {\"name\": ..., ...}"));
    }
    const QJsonObject object = value.toObject();
    // A missing key has no place in the text, so the error points at the whole rule.
    for (const std::string_view key : {ListKeys::Name, Keys::Match, Keys::Reply}) {
        if (!object.contains(KeyName(key))) {
            return Fail<ReplyRule>(path, where + Translated("a rule needs \"name\", \"match\" and \"reply\""));
        }
    }
    ReplyRule rule;
    auto name = ReadText(object.value(KeyName(ListKeys::Name)), Below(path, ListKeys::Name), ListKeys::Name, where);
    if (!name) {
        return std::nullopt;
    }
    rule.name = std::move(*name);
    where = Translated("rule '%1': ").arg(QString::fromStdString(rule.name));
    // Comes after the name has been read so that these messages can call the rule by it.
    if (!OnlyKeys(object, path, {ListKeys::Name, Keys::Match, Keys::Reply, Keys::DelayMs, Keys::Once, Keys::Enabled},
                  where, which) ||
        !ReadOptions(object, path, where, rule)) {
        return std::nullopt;
    }
    auto match = ReadMatch(object.value(KeyName(Keys::Match)), Below(path, Keys::Match), where);
    if (!match) {
        return std::nullopt;
    }
    rule.match = std::move(*match);
    auto reply = ReadReply(object.value(KeyName(Keys::Reply)), Below(path, Keys::Reply), where);
    if (!reply) {
        return std::nullopt;
    }
    rule.reply = std::move(*reply);
    return rule;
}

// Goes from the outside in: the root, the version, the root's keys, then the rules in their order
// in the array.
std::optional<std::vector<ReplyRule>> RuleReader::Read(const QJsonDocument& document) {
    if (!document.isObject()) {
        return Fail<std::vector<ReplyRule>>({}, Translated("rules are a JSON object {\"wirelark\": 1, "
                                                           "\"rules\": [...]}"));
    }
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(KeyName(ListKeys::Version));
    if (version.isUndefined()) {
        return Fail<std::vector<ReplyRule>>({}, Translated("not Wirelark rules: there is no \"wirelark\": 1"));
    }
    // The version is compared before the keys are checked, so that a file of another version is
    // refused for that and not for keys unknown here. A version that is not a number, such as the
    // text "1", becomes -1 and is refused too.
    if (version.toDouble(-1) != ListKeys::CurrentVersion) {
        return Fail<std::vector<ReplyRule>>({std::string(ListKeys::Version)},
                                            Translated("\"wirelark\" is the format's version, which is 1 for "
                                                       "this program, not %1")
                                                .arg(Shown(version)));
    }
    if (!OnlyKeys(root, {}, {ListKeys::Version, Keys::Rules}, QString(),
                  Translated("rules have \"wirelark\" and \"rules\""))) {
        return std::nullopt;
    }
    const QJsonValue rulesValue = root.value(KeyName(Keys::Rules));
    const ValuePath rulesPath{std::string(Keys::Rules)};
    // A file without "rules" is a valid empty list.
    if (rulesValue.isUndefined()) {
        return std::vector<ReplyRule>();
    }
    if (!rulesValue.isArray()) {
        return Fail<std::vector<ReplyRule>>(rulesPath, Translated("\"rules\" is an array [{...}, ...]"));
    }
    const QJsonArray rules = rulesValue.toArray();
    std::vector<ReplyRule> read;
    read.reserve(static_cast<std::size_t>(rules.size()));
    for (qsizetype index = 0; index < rules.size(); ++index) {
        ValuePath path = rulesPath;
        path.emplace_back(static_cast<std::size_t>(index));
        auto rule = ReadRule(rules[index], static_cast<std::size_t>(index), path);
        if (!rule) {
            // The rules read so far are dropped: a list is read whole or not at all.
            return std::nullopt;
        }
        read.push_back(std::move(*rule));
    }
    return read;
}

// Finds the value in the raw text, moves on inside it when a character is known, and only then
// works out line and column. For a pattern refused at index 4, that is the place of its fifth
// character and not of its opening quote.
ListFileError ErrorAt(const QByteArray& json, const ReadProblem& problem) {
    const JsonLocator locator(std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
    std::size_t offset = locator.Find(problem.path, problem.atKey);
    if (problem.characterIndex) {
        // The index counts characters of the decoded text, where an escape such as \n is one, so
        // it cannot simply be added to the offset.
        offset = locator.CharacterOffset(offset, *problem.characterIndex);
    }
    const JsonLocator::Position position = locator.PositionOf(offset);
    return ListFileError{position.line, position.column, problem.message};
}

// Writes one rule as an object on a single line, with the keys that ReadRule accepts; a key added
// here must be added to its list too, or the file is refused when read back.
void AppendRule(QByteArray& out, const ReplyRule& rule) {
    using JsonText::AppendKey;
    using JsonText::AppendString;
    out += '{';
    AppendKey(out, ListKeys::Name);
    AppendString(out, rule.name);
    out += ", ";
    AppendKey(out, Keys::Match);
    out += '{';
    AppendKey(out, Keys::MatchKey(rule.match.kind()));
    AppendString(out, rule.match.text());
    out += "}, ";
    AppendKey(out, Keys::Reply);
    out += '{';
    AppendKey(out, ListKeys::Form);
    AppendString(out, ListKeys::FormName(rule.reply.form));
    out += ", ";
    AppendKey(out, ListKeys::Data);
    AppendString(out, rule.reply.data);
    out += '}';
    // Options are written only when they differ from no delay, not once, and enabled. Each brings
    // its own comma in front, so leaving one out never leaves a stray comma: a delay of 250 alone
    // adds just "delay_ms" after the reply.
    if (rule.delayMs != 0) {
        out += ", ";
        AppendKey(out, Keys::DelayMs);
        out += QByteArray::number(rule.delayMs);
    }
    if (rule.once) {
        out += ", ";
        AppendKey(out, Keys::Once);
        out += "true";
    }
    if (!rule.enabled) {
        out += ", ";
        AppendKey(out, Keys::Enabled);
        out += "false";
    }
    out += '}';
}

}  // namespace

QString ReplyRulesFile::DefaultPath(const QString& settingsFolder) {
    return QDir(settingsFolder).filePath(QString::fromLatin1(FileName));
}

// Returns the rules or an error. Line and column 0 mean that the trouble is with the file itself
// and not with a place in it.
std::variant<ReplyRules, ListFileError> ReplyRulesFile::Read(const QString& path, SavedListFile::IfMissing ifMissing) {
    QFile file(path);
    // Only a caller that asked for it gets an empty list for a missing file; for others the open
    // below fails and gives the reason.
    if (!file.exists() && ifMissing == SavedListFile::IfMissing::EmptyList) {
        return ReplyRules();
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return ListFileError{0, 0, Translated("cannot read %1: %2").arg(path, file.errorString())};
    }
    // A device without a size (a pipe) is read up to the limit.
    const QByteArray json = file.read(LargestFile + 1);
    // One byte more than the limit was asked for: a file of exactly LargestFile bytes passes, and
    // a larger one is told by that extra byte without being read to its end.
    if (json.size() > LargestFile) {
        return ListFileError{0, 0,
                             Translated("%1 is larger than %2 MiB: no rules are").arg(path).arg(LargestFile >> 20)};
    }
    return Parse(json);
}

std::variant<ReplyRules, ListFileError> ReplyRulesFile::Parse(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        const JsonLocator locator(std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
        // The parser's offset is signed; a negative one would become a huge number in the cast, so
        // it is raised to 0.
        const JsonLocator::Position position =
            locator.PositionOf(static_cast<std::size_t>(std::max(0, parseError.offset)));
        return ListFileError{position.line, position.column,
                             Translated("not valid JSON: %1").arg(parseError.errorString())};
    }
    RuleReader reader;
    auto rules = reader.Read(document);
    if (!rules) {
        return ErrorAt(json, *reader.problem);
    }
    // The values are well formed by now; Make still has its say on the list, and its problem
    // carries a path that ErrorAt can look up like the reader's.
    auto made = ReplyRules::Make(std::move(*rules));
    if (auto* problem = std::get_if<ListProblem>(&made)) {
        return ErrorAt(
            json, ReadProblem{problem->path, false, problem->characterIndex, QString::fromStdString(problem->message)});
    }
    return std::get<ReplyRules>(std::move(made));
}

// Puts each rule on a line of its own, in the list's order, which keeps the file easy to edit by
// hand. An empty list gives "[]".
QByteArray ReplyRulesFile::Format(const ReplyRules& rules) {
    QByteArray out = "{";
    JsonText::AppendKey(out, ListKeys::Version);
    out += QByteArray::number(ListKeys::CurrentVersion);
    out += ",\n ";
    JsonText::AppendKey(out, Keys::Rules);
    out += '[';
    for (std::size_t index = 0; index < rules.size(); ++index) {
        // The comma goes before every rule but the first, as JSON allows none after the last.
        out += index == 0 ? "\n   " : ",\n   ";
        AppendRule(out, rules.rules()[index]);
    }
    out += "]}\n";
    return out;
}

// Returns nothing on success, otherwise the message to show.
std::optional<QString> ReplyRulesFile::Write(const QString& path, const ReplyRules& rules) {
    const QString folder = QFileInfo(path).absolutePath();
    // QSaveFile does not make folders. mkpath also succeeds when the folder is already there.
    if (!QDir().mkpath(folder)) {
        return Translated("cannot make the folder %1").arg(folder);
    }
    // Writes to a temporary file that replaces the real one at commit, so a failure on the way
    // leaves the former rules in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Translated("cannot write %1: %2").arg(path, file.errorString());
    }
    const QByteArray text = Format(rules);
    // A short write, as on a full disk, skips the commit, and the temporary file is discarded.
    if (file.write(text) != text.size() || !file.commit()) {
        return Translated("cannot write %1: %2").arg(path, file.errorString());
    }
    return std::nullopt;
}
