/*
 * Checks how saved lists turn into JSON text and back, and how that text is read from and written
 * to disk. The first tests stay in memory: text goes through Parse to a list or a positioned
 * error, and Format turns a list back into text. The fixture tests then take Read and Write
 * through real files in a temporary folder, including missing, oversized and blocked paths.
 * Example serves both halves, as parser input and as the exact bytes a write must leave. The last
 * test ties the default path to the settings folder.
 */
#include "ui/savedlist/SavedListFile.h"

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
constexpr const char* Example = R"({"wirelark": 1,
 "entries": [
   {"name": "ping", "form": "text", "data": "ping"},
   {"name": "reset", "form": "hex", "data": "01 06 00 01 00 03 {crc16-modbus}", "to": "10.0.0.7:502"},
   {"name": "boot", "steps": [
      {"send": "reset"},
      {"wait_ms": 200},
      {"send": {"form": "escapes", "data": "go {seq}\r\n"}},
      {"expect": {"contains": "OK", "within_ms": 500}},
      {"expect": {"hex_prefix": "06 01", "within_ms": 500}},
      {"expect": {"regex": "^v[0-9]+\\.[0-9]+", "within_ms": 500}}]}]}
)";

// An unopenable file and an empty one both come back as an empty array. Compare the result with
// non-empty contents, as the write test does with Example, so that a failed open still fails the
// test.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The count shows that QFile accepted every byte. The local QFile closes as the function returns,
// which flushes its buffer, so the contents are on disk before the caller opens the path again.
bool WriteAll(const QString& path, const QByteArray& contents) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size();
}

TEST(SavedListFile, ReadsTheFormatsExampleAndWritesItBackAsItWasWritten) {
    const auto read = SavedListFile::Parse(Example);
    // Parse yields either a list or an error, and std::get throws on the wrong one. The streamed
    // std::get is evaluated only when the assertion fails, which is when the error is the
    // alternative held.
    ASSERT_TRUE(std::holds_alternative<SavedList>(read)) << std::get<ListFileError>(read).Text().toStdString();
    const SavedList& list = std::get<SavedList>(read);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list.entries()[0], (SavedEntry{"ping", std::nullopt, SavedDatagram{SendBytesForm::Text, "ping"}}));
    EXPECT_EQ(list.entries()[1].to, (HostAndPort{"10.0.0.7", 502}));
    // A reference into the parsed list, so `read` has to outlive it. The size is asserted next
    // because the indexing below reaches steps[5].
    const SequenceSteps& steps = *list.entries()[2].steps();
    ASSERT_EQ(steps.size(), 6u);
    EXPECT_EQ(std::get<SendEntryStep>(steps[0]).entry, "reset");
    EXPECT_EQ(std::get<WaitStep>(steps[1]).milliseconds, 200u);
    // JSON's own escapes are read by JSON; the form's are the datagram's.
    EXPECT_EQ(std::get<SendDatagramStep>(steps[2]).datagram,
              (SavedDatagram{SendBytesForm::TextWithEscapes, "go {seq}\r\n"}));
    EXPECT_EQ(std::get<ExpectStep>(steps[3]), (ExpectStep{ReplyMatch::Contains("OK"), 500}));
    // The prefix is written as hex text but held as bytes: "06 01" becomes 0x06, 0x01.
    EXPECT_EQ(std::get<ExpectStep>(steps[4]).match.bytes(), (std::vector<std::uint8_t>{0x06, 0x01}));
    EXPECT_EQ(std::get<ExpectStep>(steps[5]).match, ReplyMatch::Regex("^v[0-9]+\\.[0-9]+"));

    // The comparison is byte for byte, so the line breaks and indents of Example are part of the
    // expectation: one entry per line, one step per line. A change to Format's layout has to be
    // made in Example too.
    EXPECT_EQ(SavedListFile::Format(list).toStdString(), Example);
    EXPECT_EQ(SavedListFile::Format(SavedList()).toStdString(), "{\"wirelark\": 1,\n \"entries\": []}\n");
}

TEST(SavedListFile, AnythingTheListHoldsReadsBackTheSame) {
    // The values sit at edges: port 65535, a wait of 0, an expect of 3600000 ms, quotes,
    // backslashes and characters of two and four UTF-8 bytes. The length 12 takes in the 11
    // written characters and the literal's closing NUL, so that datagram ends in a real zero byte.
    // The step in "s" must repeat the first entry's name exactly, as a send of an unknown name is
    // refused. "\xEF\xBB\xBF" is split from "bom" because b is a hex digit and would extend the
    // escape.
    const auto list = std::get<SavedList>(SavedList::Make({
        {"quote \" back\\slash \xC3\xA9 \xF0\x9F\x98\x80", HostAndPort{"board.lab", 65535},
         SavedDatagram{SendBytesForm::TextWithEscapes, std::string("\x01\t\x1F\x7F{{ \\x00", 12)}},
        {"s", std::nullopt,
         SequenceSteps{SendEntryStep{"quote \" back\\slash \xC3\xA9 \xF0\x9F\x98\x80"},
                       SendDatagramStep{{SendBytesForm::HexBytes, "01{crc32}"}, HostAndPort{"10.0.0.1", 7}},
                       WaitStep{0}, ExpectStep{ReplyMatch::Regex("[\\x00-\\xff]"), 3'600'000}}},
        // A text that begins with U+FEFF, which a reader may take for a byte
        // order mark and drop.
        {"\xEF\xBB\xBF" "bom", std::nullopt, SavedDatagram{SendBytesForm::Text, "\xEF\xBB\xBF" "\xEF\xBB\xBF" "x"}},
    }));
    const auto read = SavedListFile::Parse(SavedListFile::Format(list));
    ASSERT_TRUE(std::holds_alternative<SavedList>(read)) << std::get<ListFileError>(read).Text().toStdString();
    EXPECT_EQ(std::get<SavedList>(read), list);
}

QByteArray OneEntry(const char* entry) {
    return QByteArray("{\"wirelark\": 1, \"entries\": [\n") + entry + "]}";
}

// Each row gives a text that Parse must refuse, with the exact place and wording. The place is the
// narrowest part at fault: an unknown key points at the key, a wrong value at the value, a missing
// key at the object's opening brace. For a repeated name it is the second use, while the message
// names the first entry.
TEST(SavedListFile, ARefusedFileSaysWhereAndWhy) {
    const struct {
        QByteArray json;
        int line;
        int column;
        const char* message;
    } cases[] = {
        // The document.
        {"[]", 1, 1, "a list is a JSON object {\"wirelark\": 1, \"entries\": [...]}"},
        {"{\"entries\": []}", 1, 1, "not a Wirelark list: it has no \"wirelark\": 1"},
        {"{\"wirelark\": 2, \"entries\": []}", 1, 14,
         "\"wirelark\" is the format's version, which is 1 for this program, not 2"},
        {"{\"wirelark\": 1, \"entrys\": []}", 1, 17, "unknown key \"entrys\": a list has \"wirelark\" and \"entries\""},
        {"{\"wirelark\": 1, \"entries\": {}}", 1, 28, "\"entries\" is an array [{...}, ...]"},
        // An entry, on line 2 from column 1.
        {OneEntry("{\"name\": 5, \"form\": \"text\", \"data\": \"x\"}"), 2, 10,
         "entry 1: \"name\" is a text in quotes, not 5"},
        {OneEntry("{\"name\": \"a\", \"form\": \"text\"}"), 2, 1,
         "entry 'a': a datagram has \"form\" (text, escapes or hex) and \"data\""},
        {OneEntry("{\"name\": \"a\", \"form\": \"binary\", \"data\": \"x\"}"), 2, 23,
         "entry 'a': \"form\" is text, escapes or hex, not binary"},
        {OneEntry("{\"name\": \"a\"}"), 2, 1,
         "entry 'a': an entry is a datagram (\"form\" and \"data\") or a sequence (\"steps\")"},
        {OneEntry("{\"name\": \"a\", \"steps\": [], \"data\": \"x\", \"form\": \"text\"}"), 2, 15,
         "entry 'a': an entry is a datagram (\"form\" and \"data\") or a sequence (\"steps\"), not both"},
        {OneEntry("{\"name\": \"a\", \"form\": \"text\", \"data\": \"x\", \"too\": \"h:1\"}"), 2, 44,
         "entry 'a': unknown key \"too\": an entry has \"name\", \"form\", \"data\", \"to\" and \"steps\""},
        {OneEntry("{\"name\": \"a\", \"form\": \"text\", \"data\": \"x\", \"to\": \"h\"}"), 2, 50,
         "entry 'a': \"to\" is HOST:PORT, a port from 1 to 65535, not h"},
        // A fault inside a datagram's text: the column of the character,
        // JSON's escapes counted as written.
        {OneEntry("{\"name\": \"r\", \"form\": \"escapes\", \"data\": \"\\r\\n\\u00e9{seq:x}\"}"), 2, 53,
         "entry 'r': unknown token {seq:x} at column 4: {seq:...} is u8, u16be, u16le, u32be or u32le"},
        // A step.
        {OneEntry("{\"name\": \"s\", \"steps\": [{\"wait_ms\": 1.5}]}"), 2, 37,
         "step 1 of 's': \"wait_ms\" is a whole number of milliseconds from 0 to 3600000, not 1.5"},
        {OneEntry("{\"name\": \"s\", \"steps\": [{\"wait_ms\": 1, \"send\": \"x\"}]}"), 2, 25,
         "step 1 of 's': a step has one of \"send\", \"wait_ms\" and \"expect\""},
        {OneEntry("{\"name\": \"s\", \"steps\": [{\"send\": [\"x\"]}]}"), 2, 34,
         "step 1 of 's': \"send\" is an entry's name or a datagram {\"form\": ..., \"data\": ...}, not [\"x\"]"},
        {OneEntry("{\"name\": \"s\", \"steps\": [{\"send\": \"nope\"}]}"), 2, 34,
         "step 1 of 's' sends 'nope', which the list does not hold"},
        {OneEntry("{\"name\": \"s\", \"steps\": [{\"expect\": {\"contains\": \"OK\"}}]}"), 2, 36,
         "step 1 of 's': an expect has one of \"contains\", \"hex_prefix\" and \"regex\", and \"within_ms\""},
        {OneEntry("{\"name\": \"s\", \"steps\": [{\"expect\": {\"contains\": \"OK\", \"regex\": \"K\", "
                  "\"within_ms\": 5}}]}"),
         2, 55, "step 1 of 's': an expect has one of \"contains\", \"hex_prefix\" and \"regex\", and \"within_ms\""},
        {OneEntry("{\"name\": \"s\", \"steps\": [{\"expect\": {\"hex_prefix\": \"06 0G\", \"within_ms\": 5}}]}"), 2, 56,
         "step 1 of 's': 'G' at column 5 is not a hex digit"},
        {OneEntry("{\"name\": \"s\", \"steps\": [{\"expect\": {\"regex\": \"a(b\", \"within_ms\": 5}}]}"), 2, 50,
         "step 1 of 's': \"regex\" is no regular expression: missing closing parenthesis at column 4 of the "
         "pattern"},
        {OneEntry("{\"name\": \"s\", \"steps\": [{\"expect\": {\"regex\": \"x[\u00e9]\", \"within_ms\": 5}}]}"), 2, 49,
         "step 1 of 's': \"regex\" is no regular expression: a character class holds single bytes, not '\xC3\xA9' "
         "(write (?:\xC3\xA9|...) in its place) at column 3 of the pattern"},
        // The list's own rules.
        {"{\"wirelark\": 1, \"entries\": [\n"
         "  {\"name\": \"a\", \"form\": \"text\", \"data\": \"x\"},\n"
         "  {\"name\": \"a\", \"form\": \"text\", \"data\": \"y\"}]}",
         3, 12, "entry 1 is named 'a' too"},
        {"{\"wirelark\": 1, \"entries\": [\n"
         "  {\"name\": \"a\", \"steps\": [{\"send\": \"b\"}]},\n"
         "  {\"name\": \"b\", \"steps\": [{\"wait_ms\": 1},\n"
         "                           {\"send\": \"a\"}]}]}",
         4, 37, "'a' sends itself: a \xE2\x86\x92 b \xE2\x86\x92 a"},
        // Not JSON: where the parser stopped, in its words.
        {"{\"wirelark\": 1,\n \"entries\": [\n   {\"name\": \"a\" \"form\": \"text\"}]}", 3, 18,
         "not valid JSON: unterminated object"},
    };
    for (const auto& c : cases) {
        const auto read = SavedListFile::Parse(c.json);
        // Fatal, because the std::get below would throw on a list. The mismatches that follow are
        // not fatal, so one run reports them for all rows up to a text that is wrongly accepted.
        // The JSON is streamed to tell which row failed.
        ASSERT_TRUE(std::holds_alternative<ListFileError>(read)) << c.json.toStdString();
        const ListFileError& error = std::get<ListFileError>(read);
        EXPECT_EQ(error.message.toStdString(), c.message) << c.json.toStdString();
        EXPECT_EQ(error.line, c.line) << c.json.toStdString();
        EXPECT_EQ(error.column, c.column) << c.json.toStdString();
    }
    EXPECT_EQ((ListFileError{4, 12, QStringLiteral("why")}).Text(), QStringLiteral("line 4, column 12: why"));
    EXPECT_EQ((ListFileError{0, 0, QStringLiteral("why")}).Text(), QStringLiteral("why"));
}

// GoogleTest builds a new fixture for each test, so each one starts with its own empty folder,
// which QTemporaryDir removes when the fixture is destroyed.
class SavedListFileOnDisk : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test uses paths in a folder
    // that was not made.
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QTemporaryDir folder;
};

TEST_F(SavedListFileOnDisk, AMissingFileIsAnEmptyListOnlyWhenAskedSo) {
    const QString path = folder.filePath(QStringLiteral("none.json"));
    const auto empty = SavedListFile::Read(path, SavedListFile::IfMissing::EmptyList);
    ASSERT_TRUE(std::holds_alternative<SavedList>(empty));
    EXPECT_EQ(std::get<SavedList>(empty).size(), 0u);
    // Without the second argument a missing file is an error, so a caller has to ask for the empty
    // list explicitly.
    const auto missing = SavedListFile::Read(path);
    ASSERT_TRUE(std::holds_alternative<ListFileError>(missing));
    EXPECT_EQ(std::get<ListFileError>(missing).Text(),
              QStringLiteral("cannot read %1: No such file or directory").arg(path));
}

TEST_F(SavedListFileOnDisk, AFileLargerThanAnyListIsRefusedUnread) {
    const QString path = folder.filePath(QStringLiteral("large.json"));
    // One byte over the limit, and all spaces. Spaces alone are not valid JSON, so getting the
    // size message instead of a parse error shows that the size is checked first.
    ASSERT_TRUE(WriteAll(path, QByteArray(SavedListFile::LargestFile + 1, ' ')));
    const auto read = SavedListFile::Read(path);
    ASSERT_TRUE(std::holds_alternative<ListFileError>(read));
    EXPECT_EQ(std::get<ListFileError>(read).Text(), QStringLiteral("%1 is larger than 16 MiB: no list is").arg(path));
}

TEST_F(SavedListFileOnDisk, AWriteReplacesTheWholeFileAndMakesItsFolder) {
    const QString path = folder.filePath(QStringLiteral("Corvane/wirelark-list.json"));
    const auto example = std::get<SavedList>(SavedListFile::Parse(Example));
    // The first write goes to a folder that does not exist yet, so it covers making the folder. It
    // also leaves a shorter file for the second write to replace.
    ASSERT_EQ(SavedListFile::Write(path, SavedList()), std::nullopt);
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    ASSERT_EQ(SavedListFile::Write(path, example), std::nullopt);
    EXPECT_EQ(ReadAll(path), QByteArray(Example));
    // A new file took the old one's name: a reader sees the old list or the
    // new one, never a part of either.
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    // Writing in place would keep the inode number. A new file that exists beside the old one
    // until the rename cannot share its number, so the two must differ.
    EXPECT_NE(before.st_ino, after.st_ino);
    const auto read = SavedListFile::Read(path);
    ASSERT_TRUE(std::holds_alternative<SavedList>(read));
    EXPECT_EQ(std::get<SavedList>(read), example);
    // Hidden files are listed too, so a temporary file left behind by either write would show up
    // here.
    EXPECT_EQ(QDir(folder.filePath(QStringLiteral("Corvane"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("wirelark-list.json")});
}

TEST_F(SavedListFileOnDisk, AWriteThatCannotBeMadeSaysWhyAndLeavesTheOldFile) {
    const QString blocked = folder.filePath(QStringLiteral("file"));
    // A regular file stands where the folder would have to be, so making the folder fails.
    ASSERT_TRUE(WriteAll(blocked, "not a folder"));
    const auto inside = SavedListFile::Write(blocked + QStringLiteral("/list.json"), SavedList());
    // Write returns a reason on failure and nothing on success. The check is fatal because the
    // next line dereferences the result.
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, QStringLiteral("cannot make the folder %1").arg(blocked));

    // The path is a folder: the new file is made and thrown away.
    const QString taken = folder.filePath(QStringLiteral("taken"));
    // mkpath makes both levels, so the target is a folder with something in it, and a replacement
    // that removed it would be noticed below.
    ASSERT_TRUE(QDir().mkpath(taken + QStringLiteral("/inside")));
    EXPECT_TRUE(SavedListFile::Write(taken, SavedList()));
    EXPECT_TRUE(QDir(taken).exists(QStringLiteral("inside")));
    // The listing covers the folder that holds the target and leaves out directories, so `taken`
    // is not in it. Only the blocking file may remain.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("file")});
}

TEST(SavedListFileLocation, TheDefaultFileIsBesideTheSettings) {
    // Declared before any SettingsStore is made, since the default store is expected to resolve to
    // a folder under this directory.
    const TemporarySettingsDir settings;
    ASSERT_TRUE(settings.isValid());
    EXPECT_EQ(SavedListFile::DefaultPath(SettingsStore().Folder()),
              settings.path() + QStringLiteral("/Corvane/wirelark-list.json"));
    // With an explicit settings file the list goes into that file's own folder: x/w.conf gives
    // x/wirelark-list.json, with no further subfolder added.
    EXPECT_EQ(SavedListFile::DefaultPath(
                  SettingsStore(SettingsLocation::File(settings.path() + QStringLiteral("/x/w.conf"))).Folder()),
              settings.path() + QStringLiteral("/x/wirelark-list.json"));
    // Finding the place writes nothing.
    EXPECT_TRUE(QDir(settings.path()).isEmpty());
}

}  // namespace
