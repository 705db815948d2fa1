// The "Reply Rules" window on the offscreen platform, with its rules in a
// file of the test's and file choices answered by the test.
#include "ui/replyrules/ReplyRulesWindow.h"

#include "TestServices.h"
#include "WaitFor.h"
#include "ui/replyrules/ReplyResponder.h"
#include "ui/replyrules/ReplyRuleDialog.h"
#include "ui/replyrules/ReplyRulesFile.h"
#include "ui/replyrules/ReplyRulesStore.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

namespace {

class ReplyRulesWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(services.isValid());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The rules as the file holds them now.
    ReplyRules OnDisk() const {
        const auto read = ReplyRulesFile::Read(store.path());
        EXPECT_TRUE(std::holds_alternative<ReplyRules>(read));
        return std::holds_alternative<ReplyRules>(read) ? std::get<ReplyRules>(read) : ReplyRules();
    }

    // Fills the add dialog and presses OK.
    void AddRule(const QString& name, int matchKind, const QString& match, int form, const QString& reply) {
        window.button(QStringLiteral("Add\u2026"))->click();
        ReplyRuleDialog* dialog = window.ruleDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->nameEdit()->setText(name);
        dialog->matchKindCombo()->setCurrentIndex(matchKind);
        dialog->matchEdit()->setText(match);
        dialog->formCombo()->setCurrentIndex(form);
        dialog->dataEdit()->setText(reply);
        dialog->Submit();
    }

    TestServices services;
    ReplyRulesStore store{services.FilePath(QStringLiteral("Corvane/wirelark-rules.json"))};
    ReplyResponder responder;
    ReplyRulesWindow window{store, responder, services.dialogs, nullptr};
};

TEST_F(ReplyRulesWindowTest, EveryEditIsWrittenAndARefusedOneKeepsTheDialogOpen) {
    AddRule(QStringLiteral("pong"), 1, QStringLiteral("ping"), 0, QStringLiteral("pong"));
    EXPECT_EQ(window.ruleDialog(), nullptr);
    AddRule(QStringLiteral("modbus"), 2, QStringLiteral("01 03"), 2, QStringLiteral("01 03 02 00 2A {crc16-modbus}"));
    ASSERT_EQ(window.tree()->topLevelItemCount(), 2);
    EXPECT_EQ(window.tree()->topLevelItem(1)->text(1), QStringLiteral("starting with 01 03"));
    EXPECT_EQ(OnDisk(), store.rules());

    // A name taken, a pattern that is no regular expression, a reply not in
    // its form: the dialog says why and stays.
    AddRule(QStringLiteral("pong"), 1, QStringLiteral("x"), 0, QStringLiteral("y"));
    ASSERT_NE(window.ruleDialog(), nullptr);
    EXPECT_EQ(window.ruleDialog()->problem(), QStringLiteral("rule 'pong': another rule has this name"));
    window.ruleDialog()->nameEdit()->setText(QStringLiteral("v"));
    window.ruleDialog()->matchKindCombo()->setCurrentIndex(4);
    window.ruleDialog()->matchEdit()->setText(QStringLiteral("a(b"));
    window.ruleDialog()->Submit();
    EXPECT_EQ(window.ruleDialog()->problem(),
              QStringLiteral("Match: missing closing parenthesis at column 4 of the pattern"));
    window.ruleDialog()->matchEdit()->setText(QStringLiteral("^ver\\?([0-9]+)"));
    window.ruleDialog()->formCombo()->setCurrentIndex(2);
    window.ruleDialog()->dataEdit()->setText(QStringLiteral("76 $x"));
    window.ruleDialog()->Submit();
    EXPECT_EQ(window.ruleDialog()->problem(),
              QStringLiteral("rule 'v': '$' at column 4: $0 to $9 stand for the match's groups, $$ for a '$'"));
    window.ruleDialog()->dataEdit()->setText(QStringLiteral("76 $1"));
    window.ruleDialog()->onceBox()->setChecked(true);
    window.ruleDialog()->delayBox()->setValue(5);
    window.ruleDialog()->Submit();
    EXPECT_EQ(window.ruleDialog(), nullptr);
    ASSERT_EQ(store.rules().size(), 3u);
    EXPECT_EQ(store.rules().rules()[2].delayMs, 5u);
    EXPECT_TRUE(store.rules().rules()[2].once);

    // The check box enables, the buttons move and delete; each is written.
    window.tree()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(OnDisk().rules()[0].enabled);
    window.tree()->setCurrentItem(window.tree()->topLevelItem(0));
    window.button(QStringLiteral("Move Down"))->click();
    EXPECT_EQ(OnDisk().rules()[1].name, "pong");
    window.button(QStringLiteral("Delete"))->click();
    EXPECT_EQ(OnDisk().size(), 2u);
    EXPECT_EQ(OnDisk().rules()[0].name, "modbus");
}

TEST_F(ReplyRulesWindowTest, AnImportThatIsNotValidSaysWhereAndKeepsTheRulesInUse) {
    AddRule(QStringLiteral("pong"), 1, QStringLiteral("ping"), 0, QStringLiteral("pong"));
    const ReplyRules before = store.rules();
    const QString bad = services.FilePath(QStringLiteral("bad.json"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "{\"wirelark\": 1, \"rules\": [\n  {\"name\": \"a\", \"match\": {\"regex\": \"a(b\"}, "
        "\"reply\": {\"form\": \"text\", \"data\": \"x\"}}]}");
    file.close();
    services.nextOpenFile = bad;
    window.button(QStringLiteral("Import\u2026"))->click();
    EXPECT_EQ(window.notice(), bad + QStringLiteral(": line 2, column 40: rule 'a': \"regex\" is no regular "
                                                    "expression: missing closing parenthesis at column 4 of the "
                                                    "pattern"));
    EXPECT_EQ(store.rules(), before);
    EXPECT_EQ(OnDisk(), before);

    // What is exported imports as the same rules.
    services.nextSaveFile = services.FilePath(QStringLiteral("exported.json"));
    window.button(QStringLiteral("Export\u2026"))->click();
    ASSERT_EQ(store
                  .Change([](ReplyRules& rules) -> std::optional<ListProblem> {
                      rules.Remove(0);
                      return std::nullopt;
                  })
                  .Problem(),
              std::nullopt);
    services.nextOpenFile = services.nextSaveFile;
    window.button(QStringLiteral("Import\u2026"))->click();
    EXPECT_EQ(store.rules(), before);
    EXPECT_EQ(window.tree()->topLevelItemCount(), 1);
}

TEST_F(ReplyRulesWindowTest, TheSwitchIsTheOwnersToKeep) {
    QSignalSpy toggles(&window, &ReplyRulesWindow::replyingToggled);
    window.SetReplying(true);
    EXPECT_TRUE(window.replyingBox()->isChecked());
    EXPECT_EQ(toggles.size(), 0);
    QTest::mouseClick(window.replyingBox(), Qt::LeftButton, {}, QPoint(5, window.replyingBox()->height() / 2));
    ASSERT_EQ(toggles.size(), 1);
    EXPECT_FALSE(toggles[0][0].toBool());
}

// At its default size the window shows the user's guide's example rules whole.
// A longer value is cut short on one line, its line breaks as escapes, with
// the whole value in its tooltip, and never pushes the counts out of sight.
TEST_F(ReplyRulesWindowTest, ValuesShowWholeOrOnOneLineWithTheWholeInTheirTooltip) {
    const auto import = [&](const char* name, const QByteArray& rules) {
        const QString path = services.FilePath(QString::fromLatin1(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rules);
        file.close();
        services.nextOpenFile = path;
        window.button(QStringLiteral("Import\u2026"))->click();
    };
    import("example.json", R"-({"wirelark": 1, "rules": [
   {"name": "pong", "match": {"contains": "ping"}, "reply": {"form": "text", "data": "pong"}},
   {"name": "modbus", "match": {"hex_prefix": "01 03"}, "reply": {"form": "hex", "data": "01 03 02 00 2A {crc16-modbus}"}, "delay_ms": 5},
   {"name": "version", "match": {"regex": "^ver\\?([0-9]+)"}, "reply": {"form": "escapes", "data": "v1.$1\r\n"}, "once": true},
   {"name": "off", "match": {"hex_mask": "02 ?? 03"}, "reply": {"form": "hex", "data": "06"}, "enabled": false}]})-");
    QTreeWidget* tree = window.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    // The width each column's values need, as the view measures them.
    const QAbstractItemView* view = tree;
    for (int column = 0; column < 5; ++column) {
        EXPECT_GE(tree->columnWidth(column), view->sizeHintForColumn(column)) << column;
    }
    EXPECT_EQ(tree->topLevelItem(2)->text(2), QStringLiteral("escapes: v1.$1\\r\\n"));
    EXPECT_EQ(tree->topLevelItem(2)->toolTip(2), QStringLiteral("escapes: v1.$1\r\n"));

    const QString name(100, QLatin1Char('n'));
    const QString data = QStringLiteral("STATUS OK\t") + QString(300, QLatin1Char('x')) + QStringLiteral("\r\n");
    import("long.json", QStringLiteral(R"-({"wirelark": 1, "rules": [
   {"name": "%1", "match": {"contains": "%2"}, "reply": {"form": "text", "data": "STATUS OK\t%2\r\n"}}]})-")
                            .arg(name, QString(300, QLatin1Char('x')))
                            .toUtf8());
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* item = tree->topLevelItem(0);
    EXPECT_EQ(item->text(2),
              QStringLiteral("text: STATUS OK\\t") + QString(300, QLatin1Char('x')) + QStringLiteral("\\r\\n"));
    EXPECT_EQ(item->toolTip(0), name);
    EXPECT_EQ(item->toolTip(2), QStringLiteral("text: ") + data);
    // The counts stay whole and in sight.
    EXPECT_LE(tree->header()->sectionViewportPosition(4) + view->sizeHintForColumn(4), tree->viewport()->width());
}

}  // namespace
