#include "platform/HelpEngine.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <vector>

namespace {

class HelpEngineTest : public testing::Test {
protected:
    void SetUp() override {
        SetHelpOpenHook([this](const QUrl& url) { opened.push_back(url); });
    }
    void TearDown() override {
        SetHelpOpenHook({});
        SetHelpFileOverride({});
    }

    std::vector<QUrl> opened;
};

TEST_F(HelpEngineTest, TheHelpFileIsNamedAfterTheExecutable) {
    const QString executable = QCoreApplication::applicationFilePath();
    EXPECT_EQ(HelpFilePath(), QFileInfo(executable).absolutePath() + QStringLiteral("/platform_tests.html"));
}

TEST_F(HelpEngineTest, AMissingFileOpensNothing) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    SetHelpFileOverride(directory.filePath(QStringLiteral("wirelark.html")));
    EXPECT_FALSE(ShowHelpTopic(HelpTopicBase + 102));
    EXPECT_TRUE(opened.empty());
}

TEST_F(HelpEngineTest, AnExistingFileOpensAtTheTopicsAnchor) {
    QTemporaryDir directory;
    ASSERT_TRUE(directory.isValid());
    const QString path = directory.filePath(QStringLiteral("wirelark.html"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    SetHelpFileOverride(path);

    EXPECT_TRUE(ShowHelpTopic(HelpTopicBase + 102));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_EQ(opened[0].toLocalFile(), path);
    EXPECT_EQ(opened[0].fragment(), QStringLiteral("131174"));
}

}  // namespace
