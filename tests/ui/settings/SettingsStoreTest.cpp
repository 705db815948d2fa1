/*
 * Checks the settings store against real files, by loading back what was saved and by reading the
 * bytes on disk. Nearly all tests run in a temporary settings directory, which must exist before
 * the store is used because it redirects where this process keeps its settings. Almost every call
 * makes a new SettingsStore, so a value has to outlive the object that saved it. Files written by
 * hand cover reading, permissions and inotify cover how a save replaces the file, and a separate
 * probe process shows which directory a fresh start picks from its environment.
 */
#include "ui/settings/SettingsStore.h"

#include "ui/settings/TemporarySettingsDir.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// Filled by position below: address, local port, remote port, flags. Both ports have the same
// type, so swapping them would compile.
struct StoredValues {
    std::uint32_t ipAddr;
    std::uint16_t lport;
    std::uint16_t rport;
    std::uint32_t flags;
};

// What a load gives when its value is missing or cannot be read as a number: both ports 1000, the
// rest 0.
constexpr StoredValues Defaults{0, 1000, 1000, 0};

StoredValues LoadAll() {
    return StoredValues{SettingsStore().LoadIPAddr(), SettingsStore().LoadLport(), SettingsStore().LoadRport(),
                        SettingsStore().LoadFlags()};
}

// The label goes into each failure, since many cases share these four checks.
void ExpectValues(const StoredValues& actual, const StoredValues& expected, const std::string& what) {
    EXPECT_EQ(actual.ipAddr, expected.ipAddr) << what;
    EXPECT_EQ(actual.lport, expected.lport) << what;
    EXPECT_EQ(actual.rport, expected.rport) << what;
    EXPECT_EQ(actual.flags, expected.flags) << what;
}

// Root is not held back by permission bits, so tests that rely on chmod are skipped for it.
bool RunningAsRoot() {
    return ::geteuid() == 0;
}

class SettingsStoreTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(settingsDir.isValid()); }

    // GoogleTest makes a new fixture object for each test, so each starts with a directory of its
    // own.
    TemporarySettingsDir settingsDir;
};

TEST_F(SettingsStoreTest, WithoutAFileEveryLoadGivesItsDefaultAndCreatesNothing) {
    ExpectValues(LoadAll(), Defaults, "no file");
    // The directory is checked, not just the file: a load must not even prepare the place for a
    // later save.
    EXPECT_FALSE(QFileInfo::exists(settingsDir.organisationPath()));
}

TEST_F(SettingsStoreTest, SavedValuesLoadBackAsDecimalTextInTheSettingsGroup) {
    // The ends of the ranges are here, among them 0xFFFFFFFF, which would come back wrong if it
    // went through a signed 32-bit number. The last case equals the defaults, and the check of the
    // text below shows that such values are written all the same.
    const StoredValues cases[] = {
        {0xC0A80114u, 65535, 1, 0x00010201u},
        {0xFFFFFFFFu, 0, 65535, 0xFFFFFFFFu},
        {0, 1000, 1000, 0},
    };
    for (const StoredValues& values : cases) {
        SettingsStore().SaveIPAddr(values.ipAddr);
        SettingsStore().SaveRport(values.rport);
        SettingsStore().SaveLport(values.lport);
        SettingsStore().SaveFlags(values.flags);
        ExpectValues(LoadAll(), values, "round trip");
    }
    // The last case is on disk, in the form a user may read and edit.
    SettingsStore().SaveIPAddr(0xC0A80114u);
    const QString text = QString::fromLatin1(settingsDir.ReadFile());
    EXPECT_TRUE(text.startsWith(QStringLiteral("[Settings]\n"))) << text.toStdString();
    // Each line is looked for on its own, so the order of the keys does not matter. 0xC0A80114 is
    // 3232235796 in decimal.
    for (const char* line : {"IPAddr=3232235796\n", "Rport=1000\n", "Lport=1000\n", "Flags=0\n"}) {
        EXPECT_TRUE(text.contains(QLatin1String(line))) << line << " in " << text.toStdString();
    }
}

TEST_F(SettingsStoreTest, SavingOneValueKeepsTheOthers) {
    SettingsStore().SaveIPAddr(0x0A000001u);
    SettingsStore().SaveRport(2000);
    SettingsStore().SaveLport(3000);
    SettingsStore().SaveFlags(0x102u);
    SettingsStore().SaveLport(4000);
    // The order is address, local port, remote port, flags, so 4000 is the second save of Lport
    // and 2000 the untouched Rport.
    ExpectValues(LoadAll(), StoredValues{0x0A000001u, 4000, 2000, 0x102u}, "after saving Lport again");
}

TEST_F(SettingsStoreTest, AnEditBetweenTwoCallsIsSeenByTheNextLoad) {
    SettingsStore().SaveLport(1234);
    EXPECT_EQ(SettingsStore().LoadLport(), 1234);
    ASSERT_TRUE(settingsDir.WriteFile("[Settings]\nLport=22222\n"));
    // The file was changed without the store's knowledge; a value remembered from the load before
    // would still be 1234.
    EXPECT_EQ(SettingsStore().LoadLport(), 22222);
}

TEST_F(SettingsStoreTest, TheSwitchesAreTrueOrFalseInTheOptionsGroupAndOffOtherwise) {
    EXPECT_FALSE(SettingsStore().LoadReplyRules());
    EXPECT_FALSE(SettingsStore().LoadShowTimes());
    SettingsStore().SaveReplyRules(true);
    SettingsStore().SaveShowTimes(false);
    EXPECT_TRUE(SettingsStore().LoadReplyRules());
    EXPECT_FALSE(SettingsStore().LoadShowTimes());
    // A switch that is off is written as false and not left out.
    const QString text = QString::fromLatin1(settingsDir.ReadFile());
    EXPECT_TRUE(text.contains(QLatin1String("[Options]\nReplyRules=true\nShowTimes=false\n"))) << text.toStdString();
    // Nothing of the four values is written beside them.
    EXPECT_FALSE(text.contains(QLatin1String("[Settings]"))) << text.toStdString();
    // Only the exact lower-case text true turns a switch on. The last one has a comma, which
    // QSettings reads as a list of two texts.
    for (const char* stored : {"1", "TRUE", "yes", "true, false"}) {
        ASSERT_TRUE(
            settingsDir.WriteFile(QByteArray("[Options]\nReplyRules=") + stored + "\nShowTimes=" + stored + "\n"));
        EXPECT_FALSE(SettingsStore().LoadReplyRules()) << stored;
        EXPECT_FALSE(SettingsStore().LoadShowTimes()) << stored;
    }
}

TEST_F(SettingsStoreTest, MulticastGroupsLoadBackAsWrittenAndAnythingButTextsIsNone) {
    // A missing key gives an empty list, not nullopt; nullopt is for a stored value that is not
    // text.
    EXPECT_EQ(SettingsStore().LoadMulticastGroups(), QStringList());
    // A comma inside a written form must not split it.
    for (const QStringList& groups :
         {QStringList{"239.1.2.3"}, QStringList{"232.1.1.1,source=10.0.0.2", "239.9.9.9@eth 1"}, QStringList()}) {
        // The three lists are one text, two texts with a comma inside the first, and none. Each
        // save replaces the list before it, so the last must come back empty.
        SettingsStore().SaveMulticastGroups(groups);
        EXPECT_EQ(SettingsStore().LoadMulticastGroups(), groups) << groups.join(' ').toStdString();
    }
    EXPECT_FALSE(QString::fromLatin1(settingsDir.ReadFile()).contains(QLatin1String("[Settings]")));

    struct StoredCase {
        const char* stored;
        // nullopt where something is stored but is not text, an empty list where there are no
        // groups.
        std::optional<QStringList> expected;
    };
    // An unquoted comma separates two groups, with the space after it dropped. The byte array can
    // be read but is not text, which sets it apart from the empty value above it.
    const StoredCase cases[] = {
        {"MulticastGroups=239.1.1.1, 239.2.2.2", QStringList{"239.1.1.1", "239.2.2.2"}},
        {"MulticastGroups=", QStringList()},
        // Read as text; whether it is a group is the window's to find.
        {"MulticastGroups=17", QStringList{"17"}},
        {"MulticastGroups=@ByteArray(\\x1)", std::nullopt},
        // A variant QSettings cannot read is no value at all.
        {"MulticastGroups=@Variant(\\0\\0\\0\\x7f\\0\\0)", QStringList()},
    };
    for (const StoredCase& c : cases) {
        ASSERT_TRUE(settingsDir.WriteFile(QByteArray("[Options]\n") + c.stored + "\n"));
        EXPECT_EQ(SettingsStore().LoadMulticastGroups(), c.expected) << c.stored;
    }
}

struct FileCase {
    const char* name;
    QByteArray contents;
    StoredValues expected;
};

// Not a test of the fixture, since each case needs an untouched directory of its own.
TEST(SettingsStoreFile, AnyContentsGiveTheStoredValuesOrTheDefaults) {
    // Holds zero bytes, so it is passed on with its size and not as a C string.
    const std::array<char, 24> garbage{'\x00', '\xff', '\x13', '[',    '\x80', 'S', '\x01', ']',
                                       '\xfe', '=',    '\n',   '\x00', 'I',    'P', '=',    '\xc3',
                                       '(',    '\r',   '\n',   '\x7f', '@',    'V', '(',    '\x01'};
    // Numbers must first fit 32 bits without a sign: 4294967296 is one too many and gives the
    // default. Ports then keep their low 16 bits: 70000 - 65536 = 4464, and 4294967295 gives
    // 65535. Negative numbers are turned down before that, or -65536 would give port 0 and not
    // 1000. The group name counts with its case, so [settings] is another group.
    const std::vector<FileCase> cases = {
        {"empty file", "", Defaults},
        {"binary garbage", QByteArray(garbage.data(), static_cast<qsizetype>(garbage.size())), Defaults},
        {"all four stored",
         "[Settings]\nIPAddr=3232235796\nLport=2000\nRport=3000\nFlags=66049\n",
         {0xC0A80114u, 2000, 3000, 66049}},
        {"negative values", "[Settings]\nIPAddr=-1\nLport=-5\nRport=-65536\nFlags=-2\n", Defaults},
        {"too large for 32 bits", "[Settings]\nIPAddr=4294967296\nLport=99999999999\nFlags=18446744073709551616\n",
         Defaults},
        {"not numbers", "[Settings]\nIPAddr=192.168.1.20\nLport=abc\nRport=0x10\nFlags=1.5\n", Defaults},
        {"numbers with trailing text", "[Settings]\nLport=12ab\nRport=7 8\n", Defaults},
        {"ports read as their low 16 bits", "[Settings]\nLport=70000\nRport=4294967295\n", {0, 4464, 65535, 0}},
        {"flags keep their high bits", "[Settings]\nFlags=4294967295\n", {0, 1000, 1000, 0xFFFFFFFFu}},
        {"a list is no number", "[Settings]\nLport=1, 2\n", Defaults},
        {"a serialised variant is no number", "[Settings]\nLport=@Variant(\\0\\0\\0\\x7f\\0\\0)\nRport=@Invalid()\n",
         Defaults},
        {"spaces and quotes around numbers", "[Settings]\nLport = \" 1234 \"\nRport =  2345  \n", {0, 1234, 2345, 0}},
        {"another group", "[General]\nLport=5\n[settings]\nRport=6\n", Defaults},
        {"some values missing", "[Settings]\nRport=7\n", {0, 1000, 7, 0}},
        {"Windows line ends, no final line break", "[Settings]\r\nLport=5\r\nRport=6", {0, 5, 6, 0}},
    };
    for (const FileCase& c : cases) {
        // Made anew in each round, so the file saved at the end of one case is gone before the
        // next.
        const TemporarySettingsDir settingsDir;
        ASSERT_TRUE(settingsDir.isValid());
        ASSERT_TRUE(settingsDir.WriteFile(c.contents)) << c.name;
        ExpectValues(LoadAll(), c.expected, c.name);
        // Saving over any of them works and gives a clean file.
        SettingsStore().SaveLport(4321);
        EXPECT_EQ(SettingsStore().LoadLport(), 4321) << c.name;
    }
}

TEST_F(SettingsStoreTest, WhereNothingCanBeWrittenSavesAreLostSilently) {
    // The organisation directory cannot be made: a file holds its name. This
    // fails for every user, root too.
    QFile blocker(settingsDir.organisationPath());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not a directory");
    blocker.close();

    SettingsStore().SaveIPAddr(0x01020304u);
    SettingsStore().SaveRport(1);
    SettingsStore().SaveLport(2);
    SettingsStore().SaveFlags(3);
    // The defaults, and not the values just saved, show that a failed save leaves nothing behind
    // in memory either.
    ExpectValues(LoadAll(), Defaults, "unwritable");
    // The file in the way must survive; a save may not remove it to make room for the directory.
    EXPECT_TRUE(QFileInfo(settingsDir.organisationPath()).isFile());
}

TEST_F(SettingsStoreTest, AReadOnlyDirectoryKeepsTheOldFileWhole) {
    if (RunningAsRoot()) {
        GTEST_SKIP() << "root writes into read-only directories";
    }
    SettingsStore().SaveLport(1111);
    SettingsStore().SaveRport(2222);
    const QByteArray before = settingsDir.ReadFile();
    // The file itself stays writable: only a save that writes a temporary
    // file and renames it fails here, one that rewrote the file in place
    // would succeed.
    ASSERT_EQ(::chmod(QFile::encodeName(settingsDir.organisationPath()).constData(), 0555), 0);
    // Mode 0555 lets no new file be made in the directory, so the temporary file for this save
    // cannot be created.
    SettingsStore().SaveLport(3333);
    EXPECT_EQ(SettingsStore().LoadLport(), 1111);
    EXPECT_EQ(settingsDir.ReadFile(), before);
    // The lost value stays lost when the directory can be written again.
    ::chmod(QFile::encodeName(settingsDir.organisationPath()).constData(), 0755);
    // Loading again after write permission is back shows that the failed save was dropped and not
    // kept to be written later.
    EXPECT_EQ(SettingsStore().LoadRport(), 2222);
    EXPECT_EQ(SettingsStore().LoadLport(), 1111);
    EXPECT_TRUE(settingsDir.ReadFile().contains("Lport=1111\n"));

    // The same again without an old file to fall back on. Being made later, this directory takes
    // over from the fixture's, and the load gives the default 1000.
    const TemporarySettingsDir empty;
    ASSERT_TRUE(QDir().mkpath(empty.organisationPath()));
    ASSERT_EQ(::chmod(QFile::encodeName(empty.organisationPath()).constData(), 0555), 0);
    SettingsStore().SaveLport(3333);
    EXPECT_EQ(SettingsStore().LoadLport(), 1000);
    ::chmod(QFile::encodeName(empty.organisationPath()).constData(), 0755);
}

TEST_F(SettingsStoreTest, AnUnreadableFileGivesTheDefaults) {
    if (RunningAsRoot()) {
        GTEST_SKIP() << "root reads unreadable files";
    }
    ASSERT_TRUE(settingsDir.WriteFile("[Settings]\nLport=5\n"));
    ASSERT_EQ(::chmod(QFile::encodeName(settingsDir.filePath()).constData(), 0), 0);
    // The file exists and holds 5, but it cannot be opened, so the result is the same as for a
    // missing file.
    EXPECT_EQ(SettingsStore().LoadLport(), 1000);
    ::chmod(QFile::encodeName(settingsDir.filePath()).constData(), 0644);
}

struct DirectoryEvent {
    std::uint32_t mask;
    std::string name;
};

// Every event the kernel queued for the watched directory so far.
std::vector<DirectoryEvent> ReadEvents(int descriptor) {
    // Needs a descriptor opened with IN_NONBLOCK: the loop ends when read finds the queue empty
    // and returns -1. On a blocking descriptor that last read would hang.
    std::vector<DirectoryEvent> events;
    // The events are read in place through a pointer to inotify_event, so the buffer needs that
    // type's alignment.
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t length = ::read(descriptor, buffer, sizeof buffer);
        if (length <= 0) {
            return events;
        }
        for (ssize_t offset = 0; offset < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
            // len is 0 for an event on the directory itself, which carries no name. Otherwise the
            // name is padded with zero bytes, and the string stops at the first.
            events.push_back({event->mask, event->len > 0 ? std::string(event->name) : std::string()});
            // Events vary in size: the fixed part is followed by len bytes of name, padding
            // included.
            offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

// 0 stands for a file that cannot be looked up; the caller asserts that it got something else.
ino_t Inode(const QString& path) {
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

TEST_F(SettingsStoreTest, SavingWritesATemporaryFileAndRenamesItOverTheOldOne) {
    // A program killed in the middle of a save leaves either the old file or
    // the new one: the new contents go into a file of another name, which is
    // renamed over the settings file; nothing is ever written into the
    // settings file itself. (QSettings does open it for writing to learn
    // whether it may, and closes it again without writing.)
    SettingsStore().SaveLport(1111);
    SettingsStore().SaveRport(2222);
    // Taken while the old file is in place. A rename brings in another file with its own inode,
    // whereas rewriting in place would keep this one.
    const ino_t before = Inode(settingsDir.filePath());
    ASSERT_NE(before, 0u);

    // The watch starts after the first two saves, so the events are those of the one save below.
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(descriptor, 0);
    // IN_MODIFY reports writes, IN_CREATE new names and IN_MOVED_TO the target of a rename.
    // Opening a file is not watched, so the trial opening by QSettings leaves no event.
    ASSERT_GE(::inotify_add_watch(descriptor, QFile::encodeName(settingsDir.organisationPath()).constData(),
                                  IN_MODIFY | IN_CREATE | IN_MOVED_TO),
              0);
    SettingsStore().SaveLport(3333);
    const std::vector<DirectoryEvent> events = ReadEvents(descriptor);
    ::close(descriptor);

    const std::string fileName = "WIRELARK.conf";
    bool renamedInto = false;
    for (const DirectoryEvent& event : events) {
        // The temporary file and the lock are created and written under names of their own, which
        // is allowed.
        if (event.name != fileName) {
            continue;
        }
        // Either bit would mean that the settings file was written in place or made directly under
        // its final name, where a half-written file could be left.
        EXPECT_EQ(event.mask & (IN_MODIFY | IN_CREATE), 0u) << "event mask " << event.mask;
        renamedInto = renamedInto || (event.mask & IN_MOVED_TO) != 0;
    }
    EXPECT_TRUE(renamedInto);
    // Old and new file exist side by side until the rename, so the new one cannot have been given
    // the old inode number.
    EXPECT_NE(Inode(settingsDir.filePath()), before);
    EXPECT_EQ(SettingsStore().LoadLport(), 3333);
    EXPECT_EQ(SettingsStore().LoadRport(), 2222);
    // Nothing is left behind: no temporary file, no lock.
    EXPECT_EQ(QDir(settingsDir.organisationPath()).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QString::fromStdString(fileName)});
}

// A program started afresh finds its settings file from the environment, as
// the real one does; the probe saves a local port and reads it back.
QString RunProbe(const QProcessEnvironment& environment, const QString& port) {
    QProcess probe;
    // Has to be set before the start, as a process gets its environment when it is launched.
    probe.setProcessEnvironment(environment);
    probe.start(QStringLiteral(WIRELARK_SETTINGS_PROBE), {port});
    // The wait also fails when the probe could not be started at all. The exit code is looked at
    // last, as it means something only after a normal exit.
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
        // The error text takes the place of the port, so the caller's comparison fails and shows
        // the reason.
        return QStringLiteral("probe failed: ") + QString::fromLocal8Bit(probe.readAllStandardError());
    }
    return QString::fromLocal8Bit(probe.readAllStandardOutput()).trimmed();
}

TEST(SettingsLocation, AFreshProgramKeepsItsSettingsInXdgConfigHome) {
    QTemporaryDir configHome;
    QTemporaryDir home;
    ASSERT_TRUE(configHome.isValid() && home.isValid());
    // Starts from the real environment, so that whatever else the probe needs to run is still
    // there; only the variables that decide the place are changed.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome.path());
    // HOME points to an empty directory, so the check at the end can show that nothing was written
    // there.
    environment.insert(QStringLiteral("HOME"), home.path());

    EXPECT_EQ(RunProbe(environment, QStringLiteral("4321")), QStringLiteral("4321"));
    QFile file(configHome.filePath(QStringLiteral("Corvane/WIRELARK.conf")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole file is compared: a single save writes its own group and key and nothing more.
    EXPECT_EQ(file.readAll(), QByteArray("[Settings]\nLport=4321\n"));
    EXPECT_TRUE(QDir(home.path()).isEmpty());
}

TEST(SettingsLocation, WithoutXdgConfigHomeTheyLiveInDotConfigOfTheHome) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed and not just left alone, since a value inherited from the user's session would take
    // precedence over HOME.
    environment.remove(QStringLiteral("XDG_CONFIG_HOME"));
    environment.insert(QStringLiteral("HOME"), home.path());

    EXPECT_EQ(RunProbe(environment, QStringLiteral("1234")), QStringLiteral("1234"));
    EXPECT_TRUE(QFileInfo::exists(home.filePath(QStringLiteral(".config/Corvane/WIRELARK.conf"))));
}

TEST(SettingsLocation, TheTestDirectoryAppliesAfterQSettingsWasFirstUsed) {
    // QSettings keeps the configuration directory it saw first; the helper
    // must redirect later uses in the same process as well.
    const TemporarySettingsDir first;
    SettingsStore().SaveLport(1);
    // Made while the first is still alive, so the second must take over the path at once and not
    // only when the first is gone.
    const TemporarySettingsDir second;
    SettingsStore().SaveLport(2);
    // The first file still has its 1, so the second save went to the new directory and not to
    // both.
    EXPECT_TRUE(first.ReadFile().contains("Lport=1"));
    EXPECT_TRUE(second.ReadFile().contains("Lport=2"));
}

}  // namespace
