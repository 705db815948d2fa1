/*
 * Checks how a program's path gives the path of its HTML guide, and how that path and a topic
 * number give a local file address with an anchor. Empty files in temporary folders are enough as
 * guides, because the tests look at paths and addresses and read no contents.
 */
#include "ui/dialogkit/HelpEngine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

namespace {

TEST(HelpEngine, TheHelpFileIsNamedAfterTheExecutable) {
    const QString executable = QCoreApplication::applicationFilePath();
    EXPECT_EQ(HelpFilePath(), QFileInfo(executable).absolutePath() + QStringLiteral("/platform_tests.html"));
}

TEST(HelpEngine, AnInstalledProgramFindsItsGuideInItsDocumentationFolder) {
    QTemporaryDir prefix;
    ASSERT_TRUE(prefix.isValid());
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("bin")));
    ASSERT_TRUE(QDir(prefix.path()).mkpath(QStringLiteral("share/doc/wirelark")));
    const QString program = prefix.filePath(QStringLiteral("bin/wirelark"));
    const QString beside = prefix.filePath(QStringLiteral("bin/wirelark.html"));
    const QString installed = prefix.filePath(QStringLiteral("share/doc/wirelark/wirelark.html"));
    // Neither there: the file beside the program, which F1 then finds missing.
    EXPECT_EQ(HelpFileFor(program), beside);
    // Opening for writing creates the empty guide. Nothing lies beside the program yet, so the
    // lookup has to turn to the documentation folder.
    QFile guide(installed);
    ASSERT_TRUE(guide.open(QIODevice::WriteOnly));
    guide.close();
    EXPECT_EQ(HelpFileFor(program), installed);
    // One beside the program, as in the build tree, comes first.
    QFile besideGuide(beside);
    ASSERT_TRUE(besideGuide.open(QIODevice::WriteOnly));
    besideGuide.close();
    EXPECT_EQ(HelpFileFor(program), beside);
}

TEST(HelpEngine, AnExistingFileOpensAtTheTopicsAnchorAndAMissingOneNot) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("wirelark.html"));
    // The same call is made before and after the file is created, so the file's existence alone
    // decides between no address and an address.
    EXPECT_FALSE(HelpTopicAddress(path, HelpTopicBase + 102));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto address = HelpTopicAddress(path, HelpTopicBase + 102);
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->isLocalFile());
    EXPECT_EQ(address->toLocalFile(), path);
    // The anchor is the topic number in decimal: 0x20000 + 102 is 131074 - 2 + 102 = 131174.
    EXPECT_EQ(address->fragment(), QStringLiteral("131174"));
    // A folder of that name is no help file either.
    EXPECT_FALSE(HelpTopicAddress(directory.path(), HelpTopicBase + 102));
}

}  // namespace
