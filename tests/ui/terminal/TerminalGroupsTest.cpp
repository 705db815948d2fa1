// The terminal window's multicast groups, on a machine on two networks (the
// test's own network namespace, with a veth pair to a namespace for each):
// kept in the settings, edited in their dialog, joined again on a new
// socket and on interfaces that come up later. Nothing sent can leave
// those namespaces.
#include "TestServices.h"
#include "WaitFor.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/discovery/ModuleNetworks.h"
#include "ui/terminal/MulticastGroupsDialog.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/StatusField.h"
#include "ui/terminal/TerminalDialog.h"
#include "ui/terminal/TerminalGroups.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSettings>
#include <QTest>

#include <memory>

namespace {

constexpr int WaitMs = 10000;
// Long enough for the window's look at the interfaces, twice.
constexpr int InterfaceWaitMs = 3 * TerminalGroups::InterfaceCheckMs;

// A network plugged in later, under the longest name Linux gives an
// interface.
constexpr const char* LaterInterface = "enx00e04c680b1f";

constexpr NetworkPlan TwoSenders[] = {
    {"wla", "10.77.1.1", "10.77.1.2", false},
    {"wlb", "10.77.2.1", "10.77.2.2", false},
};

class TerminalGroupsTest : public ModuleNetworks {
protected:
    void SetUp() override {
        Build(TwoSenders);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const ModuleNetwork& network : networks) {
            AddGroupRoute(network.nameSpace);
        }
        // Here, and only here, the window joins on the interfaces there are:
        // those of this namespace.
        services.multicastInterfaces = MulticastInterfaces;
    }

    void TearDown() override {
        window.reset();
        if (!laterSpace.isEmpty()) {
            RunCommand({"ip", "link", "delete", LaterInterface});
        }
        ModuleNetworks::TearDown();
    }

    static void AddGroupRoute(const QString& nameSpace) {
        // A sender's group datagrams leave by its one network.
        ASSERT_TRUE(RunCommand({"ip", "netns", "exec", nameSpace, "ip", "route", "add", "224.0.0.0/4", "dev", "eth0"}));
    }

    void StoreGroups(const QStringList& groups) const {
        QSettings settings(services.SettingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Options/MulticastGroups"), groups);
        settings.sync();
    }

    TerminalDialog& Open() {
        window = std::make_unique<TerminalDialog>(services.Terminal());
        window->show();
        QObject::connect(window.get(), &TerminalDialog::arrived, window.get(),
                         [this](const TerminalSocket::Arrival& arrival) {
                             heard << QByteArray(reinterpret_cast<const char*>(arrival.bytes.data()),
                                                 static_cast<qsizetype>(arrival.bytes.size()));
                         });
        EXPECT_NE(window->socket(), nullptr);
        return *window;
    }

    // Sends text to a group on the window's port from a namespace's far
    // end, as the program sends.
    void Send(const QString& nameSpace, const char* group, const char* text) const {
        SendFromNamespace(WIRELARK_PROGRAM, nameSpace,
                          QStringLiteral("%1:%2").arg(QLatin1String(group)).arg(window->socket()->boundPort()),
                          QString::fromLatin1(text));
    }

    // Whether text arrives within the wait: a group's datagram sent where
    // the window is a member.
    bool Hears(const QString& nameSpace, const char* group, const char* text) {
        Send(nameSpace, group, text);
        return WaitFor([&] { return heard.contains(text); }, WaitMs);
    }

    StatusField& GroupsField() const { return *window->statusArea().field(StatusArea::Fact::Groups); }
    QString GroupsText() const { return GroupsField().forms().value(0); }

    TestServices services;
    std::unique_ptr<TerminalDialog> window;
    QList<QByteArray> heard;
    QString laterSpace;
};

TEST_F(TerminalGroupsTest, StoredGroupsAreJoinedAtStartAndAgainOnTheSocketClearHistoryMakes) {
    // A value that is no group is passed over; the others still join.
    StoreGroups({"239.7.7.7", "300.1.1.1", "239.8.8.8@wlb"});
    Open();
    EXPECT_EQ(GroupsText(), "member of 2 groups on 2 interfaces");
    const QString tip = GroupsField().toolTip();
    for (const char* membership : {"239.7.7.7@wla", "239.7.7.7@wlb", "239.8.8.8@wlb"}) {
        EXPECT_TRUE(tip.contains(QLatin1String(membership))) << tip.toStdString();
    }
    EXPECT_TRUE(Hears(networks[0].nameSpace, "239.7.7.7", "before clear"));

    window->OnClearHistory();
    ASSERT_NE(window->socket(), nullptr);
    EXPECT_EQ(GroupsText(), "member of 2 groups on 2 interfaces");
    EXPECT_TRUE(Hears(networks[0].nameSpace, "239.7.7.7", "after clear from a"));
    EXPECT_TRUE(Hears(networks[1].nameSpace, "239.8.8.8", "after clear from b"));
}

TEST_F(TerminalGroupsTest, TheDialogAddsAndRemovesGroupsOnTheSocketAndKeepsThem) {
    Open();
    EXPECT_TRUE(GroupsField().isEmpty());
    const std::uint16_t port = window->socket()->boundPort();

    window->groups().openAction()->trigger();
    QPointer<MulticastGroupsDialog> dialog = window->findChild<MulticastGroupsDialog*>();
    ASSERT_NE(dialog, nullptr);
    // A text that is no group is said beside the field, and nothing is added.
    QTest::keyClicks(dialog->field(), "10.1.2.3");
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    EXPECT_EQ(dialog->list()->count(), 0);
    EXPECT_EQ(dialog->problem()->text(), "'10.1.2.3' is not a multicast address (224.0.0.0 to 239.255.255.255)");
    dialog->field()->clear();
    for (const char* group : {"239.7.7.7@wla", "239.9.9.9"}) {
        QTest::keyClicks(dialog->field(), group);
        QTest::keyClick(dialog->field(), Qt::Key_Return);
    }
    EXPECT_EQ(dialog->list()->count(), 2);
    EXPECT_TRUE(dialog->problem()->text().isEmpty());
    // Enter in the empty field is OK.
    QTest::keyClick(dialog->field(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }, WaitMs));

    EXPECT_EQ(window->socket()->boundPort(), port) << "joining binds no new socket";
    EXPECT_EQ(GroupsText(), "member of 2 groups on 2 interfaces");
    EXPECT_TRUE(Hears(networks[0].nameSpace, "239.7.7.7", "to the first"));
    EXPECT_TRUE(Hears(networks[1].nameSpace, "239.9.9.9", "to the second"));
    const QStringList kept = QSettings(services.SettingsPath(), QSettings::IniFormat)
                                 .value(QStringLiteral("Options/MulticastGroups"))
                                 .toStringList();
    EXPECT_EQ(kept, (QStringList{"239.7.7.7@wla", "239.9.9.9"}));

    // The shortcut opens it too, from the send buffer.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), WaitMs));
    auto* buffer = window->controlAs<LineEdit>(TerminalControl::SendBuffer);
    buffer->setFocus();
    QTest::keyClick(buffer, Qt::Key_M, Qt::ControlModifier | Qt::ShiftModifier);
    dialog = nullptr;
    for (auto* opened : window->findChildren<MulticastGroupsDialog*>()) {
        if (opened->isVisible()) {
            dialog = opened;
        }
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->list()->count(), 2);
    dialog->list()->setCurrentRow(1);
    dialog->Remove();
    dialog->accept();
    EXPECT_EQ(GroupsText(), "member of 1 group on 1 interface");
    EXPECT_TRUE(window->statusText().contains("left 239.9.9.9 on wlb")) << window->statusText().toStdString();
    // Left: a datagram to it does not come, one sent to us after it does.
    Send(networks[1].nameSpace, "239.9.9.9", "left behind");
    EXPECT_TRUE(Hears(networks[1].nameSpace, "10.77.2.1", "marker"));
    EXPECT_FALSE(heard.contains("left behind"));
}

TEST_F(TerminalGroupsTest, AnInterfaceThatComesUpIsJoinedAndOneThatGoesIsDropped) {
    StoreGroups({"239.7.7.7", "232.1.1.1,source=10.77.1.2", "239.8.8.8@wlb"});
    Open();
    EXPECT_EQ(GroupsText(), "member of 3 groups on 2 interfaces");

    // A third network, plugged in while the window runs.
    laterSpace = QStringLiteral("wlk%1c").arg(::getpid());
    ASSERT_TRUE(RunCommand({"ip", "netns", "add", laterSpace}));
    created << laterSpace;
    const QStringList inside{"ip", "netns", "exec", laterSpace, "ip"};
    ASSERT_TRUE(
        RunCommand({"ip", "link", "add", LaterInterface, "type", "veth", "peer", "name", "eth0", "netns", laterSpace}));
    ASSERT_TRUE(RunCommand({"ip", "address", "add", "10.77.3.1/24", "dev", LaterInterface}));
    ASSERT_TRUE(RunCommand({"ip", "link", "set", LaterInterface, "up"}));
    ASSERT_TRUE(RunCommand(inside + QStringList{"address", "add", "10.77.3.2/24", "dev", "eth0"}));
    ASSERT_TRUE(RunCommand(inside + QStringList{"link", "set", "eth0", "up"}));
    AddGroupRoute(laterSpace);

    ASSERT_TRUE(WaitFor([&] { return GroupsText() == "member of 3 groups on 3 interfaces"; }, InterfaceWaitMs))
        << GroupsText().toStdString();
    EXPECT_TRUE(window->statusText().contains(QStringLiteral("joined 239.7.7.7 on %1").arg(LaterInterface)))
        << window->statusText().toStdString();
    // At the window's size the field says it whole, the longest name in its
    // tooltip.
    EXPECT_TRUE(GroupsField().isVisible());
    EXPECT_FALSE(GroupsField().isElided());
    EXPECT_EQ(GroupsField().text(), GroupsText());
    EXPECT_TRUE(GroupsField().toolTip().contains(QStringLiteral("239.7.7.7@%1").arg(LaterInterface)));
    EXPECT_TRUE(Hears(laterSpace, "239.7.7.7", "from the new network"));

    ASSERT_TRUE(RunCommand({"ip", "link", "delete", LaterInterface}));
    ASSERT_TRUE(WaitFor([&] { return GroupsText() == "member of 3 groups on 2 interfaces"; }, InterfaceWaitMs))
        << GroupsText().toStdString();
    EXPECT_TRUE(window->statusText().contains(QStringLiteral("left 239.7.7.7 on %1").arg(LaterInterface)))
        << window->statusText().toStdString();
    EXPECT_TRUE(Hears(networks[0].nameSpace, "239.7.7.7", "still from a"));
}

}  // namespace
