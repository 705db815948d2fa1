/*
 * Tests where the help file is looked for, beside the executable and under its name, and how a
 * topic number becomes an address in it, or none when no such file exists.
 */
#include "platform/HelpEngine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

namespace {

TEST(HelpEngine, TheHelpFileIsNamedAfterTheExecutable) {
    const QString executable = QCoreApplication::applicationFilePath();
    EXPECT_EQ(HelpFilePath(), QFileInfo(executable).absolutePath() + QStringLiteral("/platform_tests.html"));
}

TEST(HelpEngine, AnExistingFileOpensAtTheTopicsAnchorAndAMissingOneNot) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("wirelark.html"));
    EXPECT_FALSE(HelpTopicAddress(path, HelpTopicBase + 102));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const auto address = HelpTopicAddress(path, HelpTopicBase + 102);
    ASSERT_TRUE(address);
    EXPECT_TRUE(address->isLocalFile());
    EXPECT_EQ(address->toLocalFile(), path);
    // The fragment is the whole topic number in decimal: HelpTopicBase is 131072, and 102 more
    // gives 131174.
    EXPECT_EQ(address->fragment(), QStringLiteral("131174"));
    // A folder of that name is no help file either.
    EXPECT_FALSE(HelpTopicAddress(directory.path(), HelpTopicBase + 102));
}

}  // namespace
