#include "TestServices.h"
#include "WaitFor.h"
#include "core/discovery/ModuleReplies.h"
#include "ui/discovery/FindDeviceDialog.h"
#include "ui/discovery/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QStringList>
#include <QTest>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

using namespace WireFormat;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int WaitMs = 5000;
// Long enough never to fire during a test, so that the test drives the ticks.
constexpr int ManualTicks = 3'600'000;

const QString NoSelection = QStringLiteral("You must first select a device in the\nSelect a Unit in the tree.");
const QString BindFailure = QStringLiteral("Unable to Bind socket, is Reloom already open?");

// The Find dialog on ports the system picks, sending its queries to a relay
// peer on 127.0.0.1 that hands the modules' replies back.
class FindDeviceDialogTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(relay.bound); }
    void TearDown() override { dialog.reset(); }

    FindDeviceDialog& Open(int timerPeriodMs = ManualTicks, quint16 first = 0, quint16 second = 0) {
        testServices.discovery = relay.QueriesToThis(first, second);
        dialog =
            std::make_unique<FindDeviceDialog>(testServices.dialogs, testServices.discovery, nullptr, timerPeriodMs);
        return *dialog;
    }

    FindDeviceDialog& OpenShown() {
        Open();
        dialog->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog.get(), WaitMs));
        return *dialog;
    }

    // A module's reply relayed from the given address; waits until the tree
    // holds the expected number of top-level items.
    void Answer(const ReplyFields& fields, Ipv4Address from, int topLevelItems) {
        relay.RelayTo(dialog->discoverySocket()->localPort(), BuildReply(fields), from);
        ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItemCount() == topLevelItems; }, WaitMs))
            << Tree()->topLevelItemCount();
    }

    bool WaitForQueries(std::size_t count) {
        return WaitFor([&] { return relay.received.size() == count; }, WaitMs);
    }

    QTreeWidget* Tree() const { return dialog->controlAs<QTreeWidget>(FindControl::DeviceTree); }
    QPushButton* Button(int id) const { return dialog->controlAs<QPushButton>(id); }
    void Click(int id) { QTest::mouseClick(Button(id), Qt::LeftButton); }

    LoopbackPeer relay{"127.0.0.1"};
    TestServices testServices;
    QStringList& messages = testServices.messages;
    std::unique_ptr<FindDeviceDialog> dialog;
};

TEST_F(FindDeviceDialogTest, OpeningSendsAQueryAndEachOfThreeTicksAKnownDevicesQuery) {
    FindDeviceDialog& find = Open();
    ASSERT_TRUE(WaitForQueries(1));
    const auto query = BuildDiscoveryQuery();
    EXPECT_EQ(relay.received[0], Bytes(query.begin(), query.end()));
    EXPECT_TRUE(find.searchTimer().isActive());
    EXPECT_EQ(find.ticksSinceSearch(), 0);
    EXPECT_FALSE(Button(FindControl::SearchAgain)->isEnabled());

    ReplyFields module = Module(5);
    module.interfaceMac[4] = 0x12;
    module.interfaceMac[5] = 0x34;
    Answer(module, Ipv4Address(192, 168, 1, 5), 1);
    EXPECT_EQ(find.statusText(), QStringLiteral("1 module answered — asked on 127.0.0.1"));

    for (int tick = 1; tick <= 3; ++tick) {
        find.OnTimer();
        ASSERT_TRUE(WaitForQueries(1 + static_cast<std::size_t>(tick)));
        EXPECT_EQ(relay.received.back(), (Bytes{'V', 'A', 'N', '2', 86, 0x12, 0x34, 0, 0, 0, 0, 0}));
        EXPECT_EQ(Button(FindControl::SearchAgain)->isEnabled(), tick == 3) << tick;
        EXPECT_EQ(find.searchTimer().isActive(), tick < 3) << tick;
    }
    EXPECT_EQ(relay.CountDiscoveryQueries(), 1);
}

TEST_F(FindDeviceDialogTest, TheTimerTicksThreeTimesAndStops) {
    // The program's period, and a short one that lets the real timer run.
    EXPECT_EQ(FindDeviceDialog(testServices.dialogs, testServices.discovery, nullptr).searchTimer().interval(), 1500);

    FindDeviceDialog& find = Open(5);
    ASSERT_TRUE(WaitFor([&] { return Button(FindControl::SearchAgain)->isEnabled(); }, WaitMs));
    EXPECT_EQ(find.ticksSinceSearch(), 3);
    EXPECT_FALSE(find.searchTimer().isActive());
    ASSERT_TRUE(WaitForQueries(4));
    EXPECT_EQ(relay.CountDiscoveryQueries(), 1);
    EXPECT_EQ(relay.CountKnownDevicesQueries(), 3);
}

TEST_F(FindDeviceDialogTest, SearchAgainEmptiesTheTreeAndRestartsTheTicks) {
    FindDeviceDialog& find = OpenShown();
    Answer(Module(5), Ipv4Address(192, 168, 1, 5), 1);
    Answer(Module(9), Ipv4Address(192, 168, 1, 9), 2);
    for (int tick = 0; tick < 3; ++tick) {
        find.OnTimer();
    }
    ASSERT_TRUE(Button(FindControl::SearchAgain)->isEnabled());

    Click(FindControl::SearchAgain);
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    EXPECT_EQ(find.deviceList().head(), nullptr);
    EXPECT_EQ(find.ticksSinceSearch(), 0);
    EXPECT_TRUE(find.searchTimer().isActive());
    EXPECT_FALSE(Button(FindControl::SearchAgain)->isEnabled());
    ASSERT_TRUE(WaitFor([&] { return relay.CountDiscoveryQueries() == 2; }, WaitMs));

    // The first module heard after emptying comes up selected.
    Answer(Module(9), Ipv4Address(192, 168, 1, 9), 1);
    EXPECT_EQ(Tree()->selectedItems(), QList<QTreeWidgetItem*>{Tree()->topLevelItem(0)});

    // A restart in the middle of a search needs three new ticks.
    find.OnTimer();
    find.OnTimer();
    find.OnSearchAgain();
    find.OnTimer();
    find.OnTimer();
    EXPECT_FALSE(Button(FindControl::SearchAgain)->isEnabled());
    find.OnTimer();
    EXPECT_TRUE(Button(FindControl::SearchAgain)->isEnabled());
}

TEST_F(FindDeviceDialogTest, OkWithoutASelectionShowsTheMessageAndStaysOpen) {
    FindDeviceDialog& find = OpenShown();
    find.SelectedAddress = 0x12345678;

    Click(FindControl::Ok);  // no answer yet
    Answer(Module(5), Ipv4Address(192, 168, 1, 5), 1);
    for (int tick = 0; tick < 3; ++tick) {
        find.OnTimer();
    }
    Click(FindControl::SearchAgain);
    ASSERT_EQ(Tree()->topLevelItemCount(), 0);
    Click(FindControl::Ok);  // the tree was emptied
    // Enter presses the default button, OK, after a short animation.
    QTest::keyClick(&find, Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return messages.size() == 3; }, WaitMs));

    EXPECT_EQ(messages, (QStringList{NoSelection, NoSelection, NoSelection}));
    EXPECT_TRUE(find.isVisible());
    EXPECT_EQ(find.result(), 0);
    EXPECT_EQ(find.SelectedAddress, 0x12345678u);
}

TEST_F(FindDeviceDialogTest, OkReturnsTheChosenAddressFirstOctetMostSignificant) {
    struct Case {
        const char* title;
        int topLevel;  // item to choose
        int child;     // -1: the top-level item itself
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"the first module, selected as it arrived", 0, -1, 0xC0A80114},
        {"a parent gives its first reply's address", 1, -1, 0xC0A80109},
        {"a child gives its interface's address", 1, 1, 0xC0A80115},
        {"a record without a usable address", 2, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        FindDeviceDialog& find = OpenShown();
        Answer(Module(5), Ipv4Address(192, 168, 1, 20), 1);
        Answer(Module(9), Ipv4Address(192, 168, 1, 9), 2);
        ReplyFields second = Module(9, 2);
        second.configuredAddress = Ipv4Address();
        relay.RelayTo(find.discoverySocket()->localPort(), BuildReply(second), Ipv4Address(192, 168, 1, 21));
        ReplyFields lost = Module(7);
        lost.configuredAddress = Ipv4Address();
        lost.currentAddress = Ipv4Address();
        Answer(lost, Ipv4Address(172, 16, 0, 1), 3);
        ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItem(1)->childCount() == 2; }, WaitMs));

        if (c.topLevel != 0 || c.child >= 0) {
            QTreeWidgetItem* item = Tree()->topLevelItem(c.topLevel);
            if (c.child >= 0) {
                Tree()->expandItem(item);
                item = item->child(c.child);
            }
            QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualItemRect(item).center());
            ASSERT_EQ(Tree()->selectedItems(), QList<QTreeWidgetItem*>{item});
        }
        Click(FindControl::Ok);
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(find.result(), 1);
        EXPECT_FALSE(find.isVisible());
        EXPECT_EQ(find.SelectedAddress, c.expected);
        dialog.reset();
    }
}

TEST_F(FindDeviceDialogTest, CancelAndEscapeLeaveTheAddressUnwritten) {
    for (const bool escape : {false, true}) {
        FindDeviceDialog& find = OpenShown();
        Answer(Module(5), Ipv4Address(192, 168, 1, 20), 1);
        find.SelectedAddress = 0x12345678;
        if (escape) {
            QTest::keyClick(&find, Qt::Key_Escape);
        } else {
            Click(FindControl::Cancel);
        }
        EXPECT_EQ(find.result(), 2) << escape;
        EXPECT_FALSE(find.isVisible()) << escape;
        EXPECT_EQ(find.SelectedAddress, 0x12345678u) << escape;
    }
}

TEST_F(FindDeviceDialogTest, FirstPortTakenListensOnTheSecondSilently) {
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    FindDeviceDialog& find = Open(ManualTicks, holder.localPort(), 0);

    EXPECT_TRUE(messages.isEmpty());
    EXPECT_NE(find.discoverySocket()->localPort(), holder.localPort());
    ASSERT_TRUE(WaitForQueries(1));
    EXPECT_TRUE(IsDiscoveryQuery(relay.received[0]));
    Answer(Module(5), Ipv4Address(192, 168, 1, 20), 1);
}

TEST_F(FindDeviceDialogTest, BothPortsTakenShowsTheMessageOnceAndTheDialogStaysUsable) {
    QUdpSocket first;
    QUdpSocket second;
    ASSERT_TRUE(first.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    ASSERT_TRUE(second.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    FindDeviceDialog& find = Open(ManualTicks, first.localPort(), second.localPort());
    find.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&find, WaitMs));
    // The system's reason on a line of its own below the message.
    const QString failure = BindFailure + QStringLiteral("\n%1 (ports %2 and %3)")
                                              .arg(SystemErrorText(EADDRINUSE))
                                              .arg(first.localPort())
                                              .arg(second.localPort());
    EXPECT_EQ(messages, QStringList{failure});
    EXPECT_EQ(find.statusText(), QString::fromLatin1(FindDeviceDialog::NotSearchingStatus));

    for (int tick = 0; tick < 3; ++tick) {
        find.OnTimer();
    }
    EXPECT_TRUE(Button(FindControl::SearchAgain)->isEnabled());
    Click(FindControl::SearchAgain);
    Click(FindControl::Ok);
    EXPECT_EQ(messages, (QStringList{failure, NoSelection}));
    EXPECT_EQ(Tree()->topLevelItemCount(), 0);
    Click(FindControl::Cancel);
    EXPECT_EQ(find.result(), 2);
}

// While it lives, the process may open no further file: the next socket
// fails with EMFILE.
class NoFreeDescriptor {
public:
    NoFreeDescriptor() {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        // The lowest free descriptor: every one below it is open.
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(probe);
        ::close(probe);
        active = probe >= 0 && ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &saved); }

    bool active = false;

private:
    rlimit saved{};
};

// A port in use is one reason among several; any other is said as it is,
// in the message and in the status.
TEST_F(FindDeviceDialogTest, ABindFailureOtherThanAPortInUseSaysItsReason) {
    // A first dialog loads what every dialog needs (fonts, images), which
    // needs files of its own.
    Open();
    dialog.reset();
    {
        NoFreeDescriptor limit;
        ASSERT_TRUE(limit.active);
        Open();
    }
    const QString reason = QStringLiteral("%1 (port 0)").arg(SystemErrorText(EMFILE));
    EXPECT_EQ(messages, QStringList{BindFailure + QStringLiteral("\n") + reason});
    EXPECT_EQ(dialog->discoverySocket(), nullptr);
    EXPECT_EQ(dialog->statusText(), QStringLiteral("Not searching: ") + reason);
}

TEST_F(FindDeviceDialogTest, NoDatagramCrashesTheDialogOrCorruptsTheList) {
    FindDeviceDialog& find = Open();
    const quint16 port = find.discoverySocket()->localPort();
    const Ipv4Address from = Ipv4Address(192, 168, 1, 20);

    // Batches small enough for the socket's receive buffer; each batch mixes
    // good replies of new modules with malformed datagrams.
    constexpr int Batches = 16;
    constexpr int ModulesPerBatch = 30;
    int modules = 0;
    int expected = 0;
    for (int batch = 0; batch < Batches; ++batch) {
        for (int index = 0; index < ModulesPerBatch; ++index, ++modules) {
            ReplyFields fields;
            fields.deviceId = {0x10, static_cast<std::uint8_t>(modules >> 8), static_cast<std::uint8_t>(modules), 0, 0,
                               1};
            fields.interfaceMac = {
                0x02, 0, 0, 0, static_cast<std::uint8_t>(modules >> 8), static_cast<std::uint8_t>(modules)};
            fields.name = "Module";
            Bytes reply = BuildReply(fields);
            relay.RelayTo(port, reply, from);
            ++expected;

            switch (index % 6) {
            case 0:  // truncated inside the fixed part
                relay.RelayTo(port, Bytes(reply.begin(), reply.begin() + index + 100), from);
                break;
            case 1:  // a lying BlockLength, under another key: accepted
                reply[BlockOffset] = 0xFF;
                reply[BlockOffset + DeviceIdOffset] = 0x01;
                relay.RelayTo(port, reply, from);
                ++expected;
                break;
            case 2:  // a name that runs to the end, under another key: accepted
                reply[BlockOffset + DeviceIdOffset] = 0x02;
                reply.resize(FixedReplySize);
                reply.insert(reply.end(), 500, 'n');
                relay.RelayTo(port, reply, from);
                ++expected;
                break;
            case 3:  // too short to carry the relay's address
                relay.SendTo(port, Bytes{'C', 'O', 'R'});
                break;
            case 4:  // longer than the receive buffer
                reply.resize(2000, 'x');
                reply[BlockOffset + DeviceIdOffset] = 0x03;
                relay.RelayTo(port, reply, from);
                break;
            default:  // not a reply
                relay.RelayTo(port, Bytes(reply.begin() + 1, reply.end()), from);
                break;
            }
        }
        ASSERT_TRUE(WaitFor([&] { return Tree()->topLevelItemCount() == expected; }, WaitMs))
            << batch << ": " << Tree()->topLevelItemCount() << " of " << expected;
    }

    // The list is sorted, and every item shows its own record.
    int records = 0;
    const DeviceRecord* previous = nullptr;
    for (const DeviceRecord* record = find.deviceList().head(); record; record = record->next.get(), ++records) {
        if (previous) {
            ASSERT_EQ(CompareKeys(previous->key, record->key), 1);
        }
        previous = record;
        QTreeWidgetItem* item = QtDeviceTree::ItemOf(record->treeItem);
        ASSERT_EQ(item->text(0), QString::fromLocal8Bit(record->LabelText().c_str()));
    }
    EXPECT_EQ(records, Tree()->topLevelItemCount());
    EXPECT_EQ(Tree()->selectedItems().size(), 1);
    EXPECT_EQ(Tree()->selectedItems()[0], Tree()->topLevelItem(0));
}

struct CloseRoute {
    const char* name;
    void (*close)(FindDeviceDialog& find);
};

// However the dialog closes, its search ends: no query leaves after it and
// the button of a dialog that is gone is not enabled.
TEST_F(FindDeviceDialogTest, ClosingStopsTheSearch) {
    const CloseRoute routes[] = {
        {"OK", [](FindDeviceDialog& find) { find.controlAs<QPushButton>(FindControl::Ok)->click(); }},
        {"Cancel", [](FindDeviceDialog& find) { find.controlAs<QPushButton>(FindControl::Cancel)->click(); }},
        {"Esc", [](FindDeviceDialog& find) { QTest::keyClick(&find, Qt::Key_Escape); }},
        {"close box", [](FindDeviceDialog& find) { find.close(); }},
    };
    for (const CloseRoute& route : routes) {
        SCOPED_TRACE(route.name);
        relay.received.clear();
        FindDeviceDialog& find = OpenShown();
        // Every tick sends one known-devices query.
        find.OnTimer();
        const int queriesBefore = find.ticksSinceSearch();
        find.OnSearchAgain();
        Answer(Module(5), Ipv4Address(192, 168, 1, 20), 1);
        find.OnTimer();
        const int ticks = find.ticksSinceSearch();
        ASSERT_LT(ticks, FindDeviceDialog::TicksPerSearch);
        ASSERT_TRUE(find.searchTimer().isActive());
        route.close(find);
        ASSERT_FALSE(find.isVisible());
        EXPECT_FALSE(find.searchTimer().isActive());
        // Whatever the dialog sent up to now has reached the relay once a
        // datagram sent after it has.
        ASSERT_TRUE(relay.Settle(WaitMs));
        EXPECT_EQ(find.ticksSinceSearch(), ticks);
        EXPECT_EQ(relay.CountKnownDevicesQueries(), queriesBefore + ticks);
        EXPECT_FALSE(Button(FindControl::SearchAgain)->isEnabled());
        dialog.reset();
    }
}

// Ctrl+click and Ctrl+Space on the selected item would unselect it in a
// plain tree; the item the caret is on stays the choice.
TEST_F(FindDeviceDialogTest, TheItemUnderTheCaretIsTheChoiceEvenAfterCtrlClick) {
    for (const bool space : {false, true}) {
        SCOPED_TRACE(space ? "Ctrl+Space" : "Ctrl+click");
        FindDeviceDialog& find = OpenShown();
        Answer(Module(5), Ipv4Address(192, 168, 1, 20), 1);
        QTreeWidgetItem* item = Tree()->topLevelItem(0);
        ASSERT_TRUE(item->isSelected());
        Tree()->setFocus();
        if (space) {
            QTest::keyClick(Tree(), Qt::Key_Space, Qt::ControlModifier);
        } else {
            QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                              Tree()->visualItemRect(item).center());
        }
        EXPECT_TRUE(item->isSelected());
        Click(FindControl::Ok);
        EXPECT_TRUE(messages.isEmpty());
        EXPECT_EQ(find.result(), 1);
        EXPECT_EQ(find.SelectedAddress, 0xC0A80114u);
        dialog.reset();
    }
}

}  // namespace
