/*
 * Checks how a list of reply rules is parsed, refused, formatted and written to disk. Parse yields
 * a variant that holds either the rules or an error with a message, a line and a column, and
 * Format turns rules back into text. The two text constants hold the same four rules, one spaced
 * as a person would and one as the program does, so the first serves as input and the second as
 * both expected output and input. The last test alone touches the disk, and it sets up its
 * temporary settings folder before it asks for the default path, because that path lies inside it.
 */
#include "ui/replyrules/ReplyRulesFile.h"

#include "ui/settings/SettingsStore.h"
#include "ui/settings/TemporarySettingsDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>

namespace {

// The format's example, as a user or a script writes it.
constexpr const char* Example = R"-({"wirelark": 1,
 "rules": [
   {"name": "pong",    "match": {"contains": "ping"},   "reply": {"form": "text", "data": "pong"}},
   {"name": "modbus",  "match": {"hex_prefix": "01 03"}, "reply": {"form": "hex", "data": "01 03 02 00 2A {crc16-modbus}"}, "delay_ms": 5},
   {"name": "version", "match": {"regex": "^ver\\?([0-9]+)"}, "reply": {"form": "escapes", "data": "v1.$1\r\n"}, "once": true},
   {"name": "off",     "match": {"hex_mask": "02 ?? 03"}, "reply": {"form": "hex", "data": "06"}, "enabled": false}]}
)-";

// The same as this program writes it.
constexpr const char* Written = R"-({"wirelark": 1,
 "rules": [
   {"name": "pong", "match": {"contains": "ping"}, "reply": {"form": "text", "data": "pong"}},
   {"name": "modbus", "match": {"hex_prefix": "01 03"}, "reply": {"form": "hex", "data": "01 03 02 00 2A {crc16-modbus}"}, "delay_ms": 5},
   {"name": "version", "match": {"regex": "^ver\\?([0-9]+)"}, "reply": {"form": "escapes", "data": "v1.$1\r\n"}, "once": true},
   {"name": "off", "match": {"hex_mask": "02 ?? 03"}, "reply": {"form": "hex", "data": "06"}, "enabled": false}]}
)-";

// A file that cannot be opened gives the same empty bytes as an empty file, so compare the result
// with text that is not empty.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ReplyRulesFile, ReadsTheFormatsExampleAndWritesItBack) {
    const auto read = ReplyRulesFile::Parse(Example);
    // The streamed message is evaluated only when the assertion fails, and then the variant does
    // hold the error, so std::get does not throw on the good path.
    ASSERT_TRUE(std::holds_alternative<ReplyRules>(read)) << std::get<ListFileError>(read).Text().toStdString();
    const auto& rules = std::get<ReplyRules>(read).rules();
    // An ASSERT, since the indexes 0 to 3 below would run past the end of a shorter list.
    ASSERT_EQ(rules.size(), 4u);
    // The file leaves out "delay_ms", "once" and "enabled" for this rule, so the closing 0, false
    // and true are the defaults that Parse has to fill in.
    EXPECT_EQ(rules[0],
              (ReplyRule{"pong", ReplyMatch::Contains("ping"), {SendBytesForm::Text, "pong"}, 0, false, true}));
    EXPECT_EQ(rules[1].match.kind(), ReplyMatch::Kind::HexPrefix);
    // The match is held as decoded bytes: the text "01 03" becomes the two values 0x01 and 0x03,
    // and the space between them is gone.
    EXPECT_EQ(rules[1].match.bytes(), (std::vector<std::uint8_t>{0x01, 0x03}));
    // The reply, unlike the match, is kept as it was typed. The checksum token stays in the text
    // and is not worked out at parsing.
    EXPECT_EQ(rules[1].reply, (SavedDatagram{SendBytesForm::HexBytes, "01 03 02 00 2A {crc16-modbus}"}));
    EXPECT_EQ(rules[1].delayMs, 5u);
    // The file's \\? is a JSON escape for \?, which is what the pattern holds. The doubled
    // backslash in this literal is C++'s own and stands for that single one.
    EXPECT_EQ(rules[2].match, ReplyMatch::Regex("^ver\\?([0-9]+)"));
    // JSON's escapes are JSON's; the form's are the reply's.
    EXPECT_EQ(rules[2].reply, (SavedDatagram{SendBytesForm::TextWithEscapes, "v1.$1\r\n"}));
    EXPECT_TRUE(rules[2].once);
    EXPECT_EQ(rules[3].match.kind(), ReplyMatch::Kind::HexMask);
    EXPECT_FALSE(rules[3].enabled);

    // Keys that hold their default are left out on writing, so "pong" gets no "delay_ms", "once"
    // or "enabled", while "off" keeps its "enabled": false.
    EXPECT_EQ(ReplyRulesFile::Format(std::get<ReplyRules>(read)).toStdString(), Written);
    // An empty list is still a complete file with its version key, and its array stays on one
    // line.
    EXPECT_EQ(ReplyRulesFile::Format(ReplyRules()).toStdString(), "{\"wirelark\": 1,\n \"rules\": []}\n");
    const auto again = ReplyRulesFile::Parse(Written);
    ASSERT_TRUE(std::holds_alternative<ReplyRules>(again));
    // Text equality alone would miss a value that Format drops and Parse then fills in, so the
    // rules themselves are compared too.
    EXPECT_EQ(std::get<ReplyRules>(again), std::get<ReplyRules>(read));
}

QByteArray OneRule(const char* rule) {
    return QByteArray("{\"wirelark\": 1, \"rules\": [\n") + rule + "]}";
}

TEST(ReplyRulesFile, ARefusedFileSaysWhereAndWhy) {
    // A place points at the faulty part: an unknown key at its opening quote, a bad value at its
    // first character, a missing key at the rule's brace. A fault inside a string adds its column
    // there to the column of the opening quote. The pattern "a(b" has its quote at column 34 and
    // its fault at column 4, one past its three characters, which gives 34 + 4 = 38. The bad digit
    // G likewise gives 37 + 8 = 45.
    const struct {
        QByteArray json;
        int line;
        int column;
        const char* message;
    } cases[] = {
        {"{\"rules\": []}", 1, 1, "not Wirelark rules: there is no \"wirelark\": 1"},
        {"{\"wirelark\": 1, \"entries\": []}", 1, 17, "unknown key \"entries\": rules have \"wirelark\" and \"rules\""},
        {"{\"wirelark\": 1, \"rules\": {}}", 1, 26, "\"rules\" is an array [{...}, ...]"},
        {OneRule("{\"name\": \"a\", \"match\": {\"contains\": \"x\"}}"), 2, 1,
         "rule 1: a rule needs \"name\", \"match\" and \"reply\""},
        {OneRule("{\"name\": \"a\", \"match\": {\"starts_with\": \"x\"}, \"reply\": {\"form\": \"text\", \"data\": "
                 "\"y\"}}"),
         2, 25,
         "rule 'a': unknown match \"starts_with\": \"match\" has one of \"equals\", \"contains\", \"hex_prefix\", "
         "\"hex_mask\" and \"regex\""},
        {OneRule(
             "{\"name\": \"a\", \"match\": {\"equals\": \"x\", \"contains\": \"y\"}, \"reply\": {\"form\": \"text\", "
             "\"data\": \"y\"}}"),
         2, 24, "rule 'a': \"match\" has one of \"equals\", \"contains\", \"hex_prefix\", \"hex_mask\" and \"regex\""},
        {OneRule(
             "{\"name\": \"a\", \"match\": {\"contains\": \"x\"}, \"reply\": {\"form\": \"binary\", \"data\": \"y\"}}"),
         2, 61, "rule 'a': \"form\" is text, escapes or hex, not binary"},
        {OneRule(
             "{\"name\": \"a\", \"match\": {\"regex\": \"a(b\"}, \"reply\": {\"form\": \"text\", \"data\": \"y\"}}"),
         2, 38, "rule 'a': \"regex\" is no regular expression: missing closing parenthesis at column 4 of the pattern"},
        // What a backtracking engine took: the engine's refusals are the file's.
        {OneRule("{\"name\": \"a\", \"match\": {\"regex\": \"(a)\\\\1\"}, \"reply\": {\"form\": \"text\", \"data\": "
                 "\"y\"}}"),
         2, 38,
         "rule 'a': \"regex\" is no regular expression: back-references such as \\1 are not supported at column 4 of "
         "the pattern"},
        {OneRule("{\"name\": \"a\", \"match\": {\"hex_mask\": \"01 ?? 0G\"}, \"reply\": {\"form\": \"hex\", \"data\": "
                 "\"06\"}}"),
         2, 45, "rule 'a': 'G' at column 8 is not a hex digit"},
        {OneRule("{\"name\": \"a\", \"match\": {\"contains\": \"x\"}, \"reply\": {\"form\": \"hex\", \"data\": \"06 "
                 "{crc8}\"}}"),
         2, 80, "rule 'a': unknown token {crc8} at column 4"},
        {OneRule(
             "{\"name\": \"a\", \"match\": {\"contains\": \"x\"}, \"reply\": {\"form\": \"text\", \"data\": \"y\"}, "
             "\"delay_ms\": -1}"),
         2, 95, "rule 'a': \"delay_ms\" is a whole number of milliseconds from 0 to 3600000, not -1"},
        {OneRule(
             "{\"name\": \"a\", \"match\": {\"contains\": \"x\"}, \"reply\": {\"form\": \"text\", \"data\": \"y\"}, "
             "\"once\": 1}"),
         2, 91, "rule 'a': \"once\" is true or false, not 1"},
        {OneRule(
             "{\"name\": \"a\", \"match\": {\"contains\": \"x\"}, \"reply\": {\"form\": \"text\", \"data\": \"y\"}, "
             "\"enable\": false}"),
         2, 83,
         "rule 'a': unknown key \"enable\": a rule has \"name\", \"match\", \"reply\", \"delay_ms\", \"once\" and "
         "\"enabled\""},
        // The rules' own checks.
        {"{\"wirelark\": 1, \"rules\": [\n"
         "  {\"name\": \"a\", \"match\": {\"contains\": \"x\"}, \"reply\": {\"form\": \"text\", \"data\": \"y\"}},\n"
         "  {\"name\": \"a\", \"match\": {\"contains\": \"z\"}, \"reply\": {\"form\": \"text\", \"data\": \"y\"}}]}",
         3, 12, "rule 'a': another rule has this name"},
        {"{\"wirelark\": 1,\n \"rules\": [\n   {\"name\": \"a\" \"match\": {}}]}", 3, 18,
         "not valid JSON: unterminated object"},
    };
    for (const auto& c : cases) {
        const auto read = ReplyRulesFile::Parse(c.json);
        // The input is printed with each failure, because the loop's line number is the same for
        // all cases.
        ASSERT_TRUE(std::holds_alternative<ListFileError>(read)) << c.json.toStdString();
        const ListFileError& error = std::get<ListFileError>(read);
        EXPECT_EQ(error.message.toStdString(), c.message) << c.json.toStdString();
        EXPECT_EQ(error.line, c.line) << c.json.toStdString();
        EXPECT_EQ(error.column, c.column) << c.json.toStdString();
    }
}

TEST(ReplyRulesFile, AWriteReplacesTheWholeFileBesideTheSettings) {
    const TemporarySettingsDir settings;
    ASSERT_TRUE(settings.isValid());
    const QString path = ReplyRulesFile::DefaultPath(SettingsStore().Folder());
    EXPECT_EQ(path, settings.path() + QStringLiteral("/Corvane/wirelark-rules.json"));
    // Reading a missing file as an empty list has to be asked for. The same read without that
    // argument, below, reports an error.
    const auto missing = ReplyRulesFile::Read(path, ReplyRulesFile::IfMissing::EmptyList);
    ASSERT_TRUE(std::holds_alternative<ReplyRules>(missing));
    EXPECT_TRUE(std::get<ReplyRules>(missing).empty());
    EXPECT_TRUE(std::holds_alternative<ListFileError>(ReplyRulesFile::Read(path)));

    ASSERT_EQ(ReplyRulesFile::Write(path, ReplyRules()), std::nullopt);
    // Keeps the inode number of the first file, to be compared once the second write is done.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);
    // std::get throws if the example does not parse, which fails this test rather than letting it
    // write something else.
    const auto example = std::get<ReplyRules>(ReplyRulesFile::Parse(Example));
    ASSERT_EQ(ReplyRulesFile::Write(path, example), std::nullopt);
    EXPECT_EQ(ReadAll(path).toStdString(), Written);
    // A new file took the old one's name: a reader sees the old rules or the
    // new ones, never a part of either.
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // Writing into the existing file would keep its inode. A different number shows that another
    // file was made while the old one still held its own, and then took over the name.
    EXPECT_NE(before.st_ino, after.st_ino);
    // Hidden files are listed as well, so a temporary file left behind under a dotted name would
    // show up here.
    EXPECT_EQ(QDir(settings.path() + QStringLiteral("/Corvane")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("wirelark-rules.json")});
}

}  // namespace
