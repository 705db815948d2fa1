/*
 * Reads reply rules from JSON and writes them back. Read fetches the bytes and passes them to
 * Parse, which takes them through three stages: the JSON syntax, RuleReader's check of each value,
 * and ReplyRules::Make, which may still refuse the list. A failure at any stage comes out as a
 * ListFileError and no rules are returned. Within the reader, a method that fails records the
 * problem and returns nothing, and its callers pass that on untouched. Format produces text the
 * reader accepts, leaving out options it would fill in itself, and Write stores that text.
 */
#include "ui/replyrules/ReplyRulesFile.h"

#include "ui/jsonfile/JsonText.h"
#include "ui/payload/ReplyMatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace {

namespace Keys = ReplyRuleKeys;
namespace ListKeys = ListFormat;
using JsonText::Shown;

// The functions here belong to no QObject and have no tr of their own, so the translation context
// is named outright.
QString Translated(const char* text) {
    return QCoreApplication::translate("ReplyRulesFile", text);
}

// The length is passed along because a string_view need not end in a null character.
QString KeyName(std::string_view key) {
    return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

using JsonFile::Below;
using JsonFile::ErrorAt;

// Reads the document into rules, value by value; the first problem stops it.
class RuleReader : public JsonFile::ValueReader {
public:
    // Gives nothing when the document is refused; problem then holds the reason. Each way out
    // without a result has to record one first, since Parse reads problem without testing it.
    std::optional<std::vector<ReplyRule>> Read(const QJsonDocument& document);

private:
    // The path leads to the value within the document and goes into the problem, so that the error
    // can be placed in the text.
    std::optional<ReplyRule> ReadRule(const QJsonValue& value, std::size_t index, const ValuePath& path);
    // Fills in the options that are present and leaves the others as they are in rule. False means
    // that a problem was recorded.
    bool ReadOptions(const QJsonObject& object, const ValuePath& path, const QString& where, ReplyRule& rule);
    // Here and in the other methods, where is the start of the message, which names the rule.
    std::optional<ReplyMatch> ReadMatch(const QJsonValue& value, const ValuePath& path, const QString& where);
    std::optional<SavedDatagram> ReadReply(const QJsonValue& value, const ValuePath& path, const QString& where);
};

std::optional<ReplyMatch> RuleReader::ReadMatch(const QJsonValue& value, const ValuePath& path, const QString& where) {
    const QString which =
        Translated("\"match\" has one of \"equals\", \"contains\", \"hex_prefix\", \"hex_mask\" and \"regex\"");
    // Exactly one key is required, as begin() below takes the first as the match. An empty object
    // has none, and with both "equals" and "regex" nothing would say which one counts.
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
    // Made from a copy of the text, so the Contains case has nothing to add and the other cases
    // can move the text away.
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
        // Returned from here, not through the common test after the switch, because a regular
        // expression's error gets an introduction of its own. The character index goes along since
        // the path leads only to the string as a whole.
        if (const auto* error = std::get_if<ByteFormError>(&matcher)) {
            return Fail<ReplyMatch>(
                matchPath,
                where +
                    Translated("\"regex\" is no regular expression: %1").arg(QString::fromStdString(error->message)),
                false, error->characterIndex);
        }
        match = std::get<ReplyMatcher>(matcher).match();
        break;
    }
    }
    // Refusals by the kinds other than regex arrive here, already worded to follow the rule's
    // name.
    if (const auto* error = std::get_if<ByteFormError>(&match)) {
        return Fail<ReplyMatch>(matchPath, where + QString::fromStdString(error->message), false,
                                error->characterIndex);
    }
    return std::get<ReplyMatch>(std::move(match));
}

std::optional<SavedDatagram> RuleReader::ReadReply(const QJsonValue& value, const ValuePath& path,
                                                   const QString& where) {
    const QString which = Translated("\"reply\" has \"form\" (text, escapes or hex) and \"data\"");
    if (!value.isObject()) {
        return Fail<SavedDatagram>(path, where + which);
    }
    const QJsonObject object = value.toObject();
    // Runs before the search for missing keys, so a misspelt "data" is treated as a key that does
    // not belong, not as one left out.
    if (!OnlyKeys(object, path, {ListKeys::Form, ListKeys::Data}, where, which)) {
        return std::nullopt;
    }
    const QString formKey = KeyName(ListKeys::Form);
    const QString dataKey = KeyName(ListKeys::Data);
    if (!object.contains(formKey) || !object.contains(dataKey)) {
        return Fail<SavedDatagram>(path, where + which);
    }
    const QJsonValue formValue = object.value(formKey);
    // A value that is no string takes the same way as an unknown word: 5 and "binary" both leave
    // form empty and get the message below.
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
    // The data is kept as written; the form is stored beside it and not applied here.
    return SavedDatagram{*form, std::move(*data)};
}

bool RuleReader::ReadOptions(const QJsonObject& object, const ValuePath& path, const QString& where, ReplyRule& rule) {
    // An absent key leaves the rule's default. A null is a value and not an absence, so it goes on
    // to the check and is refused.
    if (const QJsonValue delay = object.value(KeyName(Keys::DelayMs)); !delay.isUndefined()) {
        const double number = delay.toDouble(-1);
        // 250 passes, and so does 250.0, which is the same number in JSON. 2.5 fails the
        // comparison with its floor, -1 fails the range, and the string "250" fails as no number.
        if (!delay.isDouble() || number < 0 || number > ReplyRules::LongestDelayMs || std::floor(number) != number) {
            // Called for the problem it records; its result is not used, as this method answers
            // with a plain bool.
            Fail<bool>(Below(path, Keys::DelayMs),
                       where + Translated("\"delay_ms\" is a whole number of milliseconds from 0 to %1, not %2")
                                   .arg(ReplyRules::LongestDelayMs)
                                   .arg(Shown(delay)));
            return false;
        }
        // After the checks the number is whole and not negative, so the cast loses neither a
        // fraction nor a sign.
        rule.delayMs = static_cast<std::uint32_t>(number);
    }
    // Each key is paired with the field it sets, so both flags are read by one body. Another flag
    // needs a pair here, its key in ReadRule's list of allowed keys and a line in AppendRule.
    for (const auto& [key, flag] : {std::pair{Keys::Once, &rule.once}, std::pair{Keys::Enabled, &rule.enabled}}) {
        const QJsonValue value = object.value(KeyName(key));
        if (value.isUndefined()) {
            continue;
        }
        // Numbers do not pass for flags: 1 and 0 are refused, and so is null.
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
    // Until its name is read, a rule goes by its place in the list: index 0 is "rule 1". Later
    // messages use the name, which is easier to find in a long file.
    QString where = Translated("rule %1: ").arg(index + 1);
    const QString which =
        Translated("a rule has \"name\", \"match\", \"reply\", \"delay_ms\", \"once\" and \"enabled\"");
    if (!value.isObject()) {
        return Fail<ReplyRule>(path, where + Translated("a rule is an object {\"name\": ..., ...}"));
    }
    const QJsonObject object = value.toObject();
    // Checked first, so that the reads of name, match and reply below find a value to look at.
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
    // The first check that fails ends the line, so ReadOptions runs only on a rule without foreign
    // keys, and one problem is recorded, not two.
    if (!OnlyKeys(object, path, {ListKeys::Name, Keys::Match, Keys::Reply, Keys::DelayMs, Keys::Once, Keys::Enabled},
                  where, which) ||
        !ReadOptions(object, path, where, rule)) {
        return std::nullopt;
    }
    // Match comes before reply: a rule with both wrong is reported for its match.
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

// Works from the outside in: the object, its version, its keys, then the rules one by one.
std::optional<std::vector<ReplyRule>> RuleReader::Read(const QJsonDocument& document) {
    if (!document.isObject()) {
        return Fail<std::vector<ReplyRule>>({}, Translated("rules are a JSON object {\"wirelark\": 1, "
                                                           "\"rules\": [...]}"));
    }
    const QJsonObject root = document.object();
    const QJsonValue version = root.value(KeyName(ListKeys::Version));
    // Tested before the other keys, so that some other JSON file is reported as no rules at all,
    // not for the first key that happens to be unknown.
    if (version.isUndefined()) {
        return Fail<std::vector<ReplyRule>>({}, Translated("not Wirelark rules: there is no \"wirelark\": 1"));
    }
    // A version that is no number becomes -1 and fails here too, so "1" in quotes is refused while
    // 1 is accepted.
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
    // A document with a version but no "rules" is an empty list. A null there is not undefined and
    // fails the array test below.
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
        // A fresh copy for each rule, extended by its index: the third rule has the path "rules",
        // 2, and its match lies one key below that.
        ValuePath path = rulesPath;
        path.emplace_back(static_cast<std::size_t>(index));
        auto rule = ReadRule(rules[index], static_cast<std::size_t>(index), path);
        if (!rule) {
            // One bad rule refuses the whole document, so a list is never taken over in part.
            return std::nullopt;
        }
        read.push_back(std::move(*rule));
    }
    return read;
}

// The text is put together piece by piece, which keeps the keys in this order; a QJsonObject would
// sort them by name. Strings go through AppendString, not straight into out, since names, patterns
// and data may hold quotes or backslashes.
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
    // This option and the two below are written when they differ from 0, false and true.
    // ReadOptions leaves an absent option at ReplyRule's default, so these three values have to
    // match those defaults. An enabled rule with a delay of 250 that may answer repeatedly gets
    // "delay_ms" alone.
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

std::variant<ReplyRules, ListFileError> ReplyRulesFile::Read(const QString& path, IfMissing ifMissing) {
    // Only a caller that asks for it gets an empty list for a missing file. A file that exists but
    // is empty goes on to Parse like any other.
    if (ifMissing == IfMissing::EmptyList && !QFile::exists(path)) {
        return ReplyRules();
    }
    // The shift turns bytes into whole MiB for the message: 4194304 would show as 4.
    auto json = JsonFile::ReadWhole(
        path, LargestFile, Translated("%1 is larger than %2 MiB: no rules are").arg(path).arg(LargestFile >> 20));
    if (auto* error = std::get_if<ListFileError>(&json)) {
        return std::move(*error);
    }
    return Parse(std::get<QByteArray>(json));
}

// Takes the bytes and not a path, so text from elsewhere passes the same checks as a file.
std::variant<ReplyRules, ListFileError> ReplyRulesFile::Parse(const QByteArray& json) {
    auto document = JsonFile::ParseDocument(json);
    if (auto* error = std::get_if<ListFileError>(&document)) {
        return std::move(*error);
    }
    RuleReader reader;
    auto rules = reader.Read(std::get<QJsonDocument>(document));
    if (!rules) {
        // The original bytes are needed again here, because the parsed document no longer knows
        // where in the text a value stood.
        return ErrorAt(json, *reader.problem);
    }
    // Each rule is sound by itself at this point; Make decides whether they may stand together as
    // ReplyRules.
    auto made = ReplyRules::Make(std::move(*rules));
    if (auto* problem = std::get_if<ListProblem>(&made)) {
        // The list's problem is put into the reader's form, so both kinds are placed in the text
        // by the same function.
        return ErrorAt(json, JsonFile::ReadProblem{problem->path, false, problem->characterIndex,
                                                   QString::fromStdString(problem->message)});
    }
    return std::get<ReplyRules>(std::move(made));
}

QByteArray ReplyRulesFile::Format(const ReplyRules& rules) {
    QByteArray out = "{";
    JsonText::AppendKey(out, ListKeys::Version);
    out += QByteArray::number(ListKeys::CurrentVersion);
    out += ",\n ";
    JsonText::AppendKey(out, Keys::Rules);
    out += '[';
    for (std::size_t index = 0; index < rules.size(); ++index) {
        // The separator goes before a rule and not after it, so no comma follows the last one,
        // which JSON forbids. Each rule starts on its own line; an empty list gives [] on the line
        // of its key.
        out += index == 0 ? "\n   " : ",\n   ";
        AppendRule(out, rules.rules()[index]);
    }
    out += "]}\n";
    return out;
}

std::optional<QString> ReplyRulesFile::Write(const QString& path, const ReplyRules& rules) {
    // The text is complete before WriteWhole is called with the path.
    return JsonFile::WriteWhole(path, Format(rules));
}
