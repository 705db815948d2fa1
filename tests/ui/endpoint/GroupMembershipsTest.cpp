// Multicast groups joined by the terminal socket, on a machine on two
// networks: the test's own network namespace, with a veth pair to a
// namespace of its own for each network, where the program sends. Nothing
// sent can leave those namespaces.
#include "ReceiveMessage.h"
#include "WaitFor.h"
#include "ui/discovery/ModuleNetworks.h"
#include "ui/endpoint/GroupMemberships.h"
#include "ui/endpoint/TerminalSocket.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <thread>
#include <variant>
#include <vector>

namespace {

constexpr int WaitMs = 10000;

// The two networks, without modules.
constexpr NetworkPlan TwoSenders[] = {
    {"wla", "10.77.1.1", "10.77.1.2", false},
    {"wlb", "10.77.2.1", "10.77.2.2", false},
};

class GroupMembershipsTest : public ModuleNetworks {
protected:
    struct Heard {
        QByteArray text;
        Ipv4Address sender;
        Ipv4Address to;
        std::string arrivedOn;
        // The interface the record keeps, for the history's time line.
        std::string recordInterface;
    };

    void SetUp() override {
        Build(TwoSenders);
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        for (const ModuleNetwork& network : networks) {
            // A sender's group datagrams leave by its one network.
            ASSERT_TRUE(RunCommand(
                {"ip", "netns", "exec", network.nameSpace, "ip", "route", "add", "224.0.0.0/4", "dev", "eth0"}));
        }
        auto created = TerminalSocket::Create(0, [this](const TerminalSocket::Arrival& arrival,
                                                        std::unique_ptr<PacketRecord> record) {
            heard.push_back({QByteArray(reinterpret_cast<const char*>(arrival.bytes.data()),
                                        static_cast<qsizetype>(arrival.bytes.size())),
                             arrival.sender.address, arrival.stamp.local.address, arrival.stamp.interfaceName,
                             record ? record->stamp().interfaceName : std::string()});
        });
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TerminalSocket>>(created));
        socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
        memberships = std::make_unique<GroupMemberships>(*socket);
    }

    void TearDown() override {
        memberships.reset();
        socket.reset();
        ModuleNetworks::TearDown();
    }

    // Sends text from the far end of a network, as the program sends.
    static void Send(const ModuleNetwork& network, const QString& destination, const QString& text) {
        SendFromNamespace(WIRELARK_PROGRAM, network.nameSpace, destination, text);
    }

    QString Group(const char* address) const {
        return QStringLiteral("%1:%2").arg(QString::fromLatin1(address)).arg(socket->boundPort());
    }
    // Our own address on a network: a datagram sent there after a group's
    // comes in after it, had the group's come in at all.
    QString Marker(const ModuleNetwork& network) const {
        return QStringLiteral("%1:%2").arg(network.localAddress).arg(socket->boundPort());
    }

    bool HeardText(const char* text) const {
        return std::any_of(heard.begin(), heard.end(), [text](const Heard& one) { return one.text == text; });
    }
    const Heard* Find(const char* text) const {
        const auto found =
            std::find_if(heard.begin(), heard.end(), [text](const Heard& one) { return one.text == text; });
        return found == heard.end() ? nullptr : &*found;
    }

    static void ExpectJoined(const std::vector<GroupMemberships::Outcome>& outcomes, const QStringList& interfaces) {
        QStringList joined;
        for (const auto& outcome : outcomes) {
            EXPECT_FALSE(outcome.failure) << outcome.Text().toStdString();
            joined << outcome.interfaceName;
        }
        EXPECT_EQ(joined, interfaces);
    }

    std::unique_ptr<TerminalSocket> socket;
    std::unique_ptr<GroupMemberships> memberships;
    std::vector<Heard> heard;
};

// A receiver on the far end of a network: a socket of that namespace's,
// joined to a group on its one interface, that reads each datagram's time to
// live as it arrived (IP_RECVTTL).
class FarReceiver {
public:
    FarReceiver(const QString& nameSpace, std::uint16_t port, Ipv4Address group) {
        // A socket stays in the namespace it was made in: a thread enters the
        // namespace for the making alone.
        std::thread([&] {
            const int space = ::open(("/var/run/netns/" + nameSpace.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
            if (space >= 0 && ::setns(space, CLONE_NEWNET) == 0) {
                descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            }
            if (space >= 0) {
                ::close(space);
            }
        }).join();
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(port);
        ip_mreqn membership{};
        std::memcpy(&membership.imr_multiaddr, group.octets().data(), Ipv4Address::Size);
        const int enable = 1;
        ready_ = descriptor_ >= 0 && ::bind(descriptor_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
                 ::setsockopt(descriptor_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0 &&
                 ::setsockopt(descriptor_, IPPROTO_IP, IP_RECVTTL, &enable, sizeof enable) == 0;
    }
    ~FarReceiver() {
        if (descriptor_ >= 0) {
            ::close(descriptor_);
        }
    }
    FarReceiver(const FarReceiver&) = delete;
    FarReceiver& operator=(const FarReceiver&) = delete;

    bool ready() const { return ready_; }

    struct Received {
        QByteArray text;
        int timeToLive = -1;
    };
    // The next datagram, waiting at most WaitMs; nothing when none came.
    std::optional<Received> Next() const {
        sockaddr_in sender{};
        int timeToLive = -1;
        const auto bytes = ReceiveMessage(descriptor_, WaitMs, sender, [&timeToLive](const cmsghdr& header) {
            if (header.cmsg_level == IPPROTO_IP && header.cmsg_type == IP_TTL) {
                std::memcpy(&timeToLive, CMSG_DATA(&header), sizeof timeToLive);
            }
        });
        if (!bytes) {
            return std::nullopt;
        }
        return Received{*bytes, timeToLive};
    }

private:
    int descriptor_ = -1;
    bool ready_ = false;
};

MulticastGroup GroupOf(const char* text) {
    return std::get<MulticastGroup>(MulticastGroup::Parse(text));
}

TEST_F(GroupMembershipsTest, AGroupJoinedOnEveryInterfaceIsHeardFromBothNetworks) {
    ExpectJoined(memberships->Join(GroupOf("239.7.7.7")), {"wla", "wlb"});
    Send(networks[0], Group("239.7.7.7"), "from a");
    Send(networks[1], Group("239.7.7.7"), "from b");
    ASSERT_TRUE(WaitFor([&] { return HeardText("from a") && HeardText("from b"); }, WaitMs));
    EXPECT_EQ(Find("from a")->sender, Ipv4Address(10, 77, 1, 2));
    EXPECT_EQ(Find("from b")->sender, Ipv4Address(10, 77, 2, 2));
    // The socket stays bound to every address: it was sent to the group.
    EXPECT_EQ(Find("from a")->to, Ipv4Address(239, 7, 7, 7));
    EXPECT_EQ(Find("from b")->to, Ipv4Address(239, 7, 7, 7));
    EXPECT_EQ(Find("from a")->arrivedOn, "wla");
    EXPECT_EQ(Find("from b")->arrivedOn, "wlb");
    EXPECT_EQ(Find("from a")->recordInterface, "wla");
    EXPECT_EQ(Find("from b")->recordInterface, "wlb");
}

TEST_F(GroupMembershipsTest, OnlyTheNamedInterfaceAndTheNamedSourcesAreHeard) {
    const struct {
        const char* group;
        QStringList joinedOn;
        // Whether each network's group datagram comes in.
        bool fromA;
        bool fromB;
    } cases[] = {
        {"239.7.7.8@wlb", {"wlb"}, false, true},
        {"239.7.7.9@wla", {"wla"}, true, false},
        {"232.7.7.7,source=10.77.2.2", {"wla", "wlb"}, false, true},
        {"232.7.7.8@wla,source=10.77.1.2,source=10.77.2.2", {"wla", "wla"}, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        heard.clear();
        const MulticastGroup group = GroupOf(c.group);
        ExpectJoined(memberships->Join(group), c.joinedOn);
        const QString destination =
            QStringLiteral("%1:%2").arg(QString::fromStdString(group.group.ToDotted())).arg(socket->boundPort());
        for (const ModuleNetwork& network : networks) {
            Send(network, destination, "group " + network.localInterface);
            Send(network, Marker(network), "marker " + network.localInterface);
        }
        ASSERT_TRUE(WaitFor([&] { return HeardText("marker wla") && HeardText("marker wlb"); }, WaitMs));
        EXPECT_EQ(HeardText("group wla"), c.fromA);
        EXPECT_EQ(HeardText("group wlb"), c.fromB);
        ExpectJoined(memberships->Leave(group), c.joinedOn);
    }
}

TEST_F(GroupMembershipsTest, LeavingAGroupStopsItsDatagrams) {
    const MulticastGroup group = GroupOf("239.7.7.7");
    memberships->Join(group);
    Send(networks[0], Group("239.7.7.7"), "joined");
    ASSERT_TRUE(WaitFor([&] { return HeardText("joined"); }, WaitMs));

    ExpectJoined(memberships->Leave(group), {"wla", "wlb"});
    EXPECT_TRUE(memberships->held().empty());
    Send(networks[0], Group("239.7.7.7"), "left");
    Send(networks[0], Marker(networks[0]), "marker");
    ASSERT_TRUE(WaitFor([&] { return HeardText("marker"); }, WaitMs));
    EXPECT_FALSE(HeardText("left"));
}

// The system's limit of memberships for one socket, set to one in the test's
// own namespace: the second interface refuses, with the system's reason, and
// the first stays joined.
TEST_F(GroupMembershipsTest, AJoinAnInterfaceRefusesIsSaidAndTheOthersStay) {
    const QString limitPath = QStringLiteral("/proc/sys/net/ipv4/igmp_max_memberships");
    QFile limit(limitPath);
    ASSERT_TRUE(limit.open(QIODevice::ReadWrite));
    const QByteArray before = limit.readAll();
    limit.close();
    const auto setLimit = [&limitPath](const QByteArray& value) {
        QFile file(limitPath);
        return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
    };
    ASSERT_TRUE(setLimit("1"));
    const auto outcomes = memberships->Join(GroupOf("239.7.7.7"));
    ASSERT_TRUE(setLimit(before));

    ASSERT_EQ(outcomes.size(), 2U);
    EXPECT_FALSE(outcomes[0].failure);
    ASSERT_TRUE(outcomes[1].failure);
    EXPECT_EQ(outcomes[1].Text(), QStringLiteral("cannot join 239.7.7.7 on wlb: %1").arg(SystemErrorText(ENOBUFS)));
    ASSERT_EQ(memberships->held().size(), 1U);
    ASSERT_EQ(memberships->held()[0].memberships.size(), 1U);
    EXPECT_EQ(memberships->held()[0].memberships[0].network.name, QStringLiteral("wla"));

    Send(networks[0], Group("239.7.7.7"), "still joined");
    ASSERT_TRUE(WaitFor([&] { return HeardText("still joined"); }, WaitMs));
}

// wirelark send to a group: out of the interface chosen (the default route
// goes by the first network), with the time to live asked for, and to this
// machine's own members of the group unless told not to.
TEST_F(GroupMembershipsTest, SendChoosesTheInterfaceTheTimeToLiveAndTheLoop) {
    const Ipv4Address group(239, 7, 7, 7);
    ExpectJoined(memberships->Join(GroupOf("239.7.7.7")), {"wla", "wlb"});
    const FarReceiver farA(networks[0].nameSpace, socket->boundPort(), group);
    const FarReceiver farB(networks[1].nameSpace, socket->boundPort(), group);
    ASSERT_TRUE(farA.ready() && farB.ready());
    const struct {
        QStringList options;
        // The far end that hears it, the other one heard nothing.
        const FarReceiver* hears;
        const FarReceiver* other;
        int timeToLive;
        bool looped;
    } cases[] = {
        {{}, &farA, &farB, 1, true},
        {{"--interface", "wlb", "--ttl", "3"}, &farB, &farA, 3, true},
        {{"--interface", "wlb", "--ttl", "3", "--no-loop"}, &farB, &farA, 3, false},
    };
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options.join(QLatin1Char(' ')).toStdString());
        heard.clear();
        const QString text = QStringLiteral("round %1").arg(++round);
        QProcess sender;
        sender.setProcessChannelMode(QProcess::MergedChannels);
        sender.start(QStringLiteral(WIRELARK_PROGRAM),
                     QStringList{"send", Group("239.7.7.7")} + c.options + QStringList{text});
        ASSERT_TRUE(sender.waitForFinished(WaitMs));
        ASSERT_EQ(sender.exitCode(), 0) << sender.readAll().data();

        const auto received = c.hears->Next();
        ASSERT_TRUE(received);
        EXPECT_EQ(received->text, text.toLatin1());
        EXPECT_EQ(received->timeToLive, c.timeToLive);
        // A datagram sent to the other far end and to us after it comes in
        // after the group's, had that come in at all.
        const ModuleNetwork& other = c.other == &farA ? networks[0] : networks[1];
        for (const QString& destination : {QStringLiteral("%1:%2").arg(other.moduleAddress).arg(socket->boundPort()),
                                           QStringLiteral("127.0.0.1:%1").arg(socket->boundPort())}) {
            QProcess marker;
            marker.start(QStringLiteral(WIRELARK_PROGRAM), {"send", destination, "marker"});
            ASSERT_TRUE(marker.waitForFinished(WaitMs));
        }
        const auto next = c.other->Next();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->text, "marker");
        ASSERT_TRUE(WaitFor([&] { return HeardText("marker"); }, WaitMs));
        EXPECT_EQ(HeardText(qPrintable(text)), c.looped);
    }

    QProcess unknown;
    unknown.start(QStringLiteral(WIRELARK_PROGRAM), {"send", Group("239.7.7.7"), "--interface", "wlz", "x"});
    ASSERT_TRUE(unknown.waitForFinished(WaitMs));
    EXPECT_EQ(unknown.exitCode(), 2);
    EXPECT_EQ(unknown.readAllStandardError(), "wirelark send: --interface: no interface named 'wlz'\n");
}

// wirelark listen --join, as a script runs it, in the same namespace: each
// datagram says where it came in, and so does its capture.
TEST_F(GroupMembershipsTest, ListenJoinsOnTheInterfaceNamedAndSaysWhereEachCameIn) {
    QProcess listen;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
    listen.setProcessEnvironment(environment);
    listen.start(QStringLiteral(WIRELARK_PROGRAM),
                 {"listen", "--port", "0", "--join", "239.7.7.7@wlb", "--join", "232.7.7.7,source=10.77.1.2", "--json",
                  "--count", "2", "--pcapng", config.filePath("seen.pcapng")});
    QByteArray errors;
    QByteArray output;
    QObject::connect(&listen, &QProcess::readyReadStandardError, [&] { errors += listen.readAllStandardError(); });
    QObject::connect(&listen, &QProcess::readyReadStandardOutput, [&] { output += listen.readAllStandardOutput(); });
    ASSERT_TRUE(WaitFor([&] { return errors.contains("listening on UDP port"); }, WaitMs)) << errors.data();
    EXPECT_TRUE(
        errors.startsWith("wirelark: joined 239.7.7.7 on wlb\n"
                          "wirelark: joined 232.7.7.7 from 10.77.1.2 on wla\n"
                          "wirelark: joined 232.7.7.7 from 10.77.1.2 on wlb\n"))
        << errors.data();
    const auto port =
        QRegularExpression(QStringLiteral("listening on UDP port (\\d+)")).match(QString::fromUtf8(errors)).captured(1);

    Send(networks[0], "239.7.7.7:" + port, "not heard");
    Send(networks[1], "232.7.7.7:" + port, "not heard");
    Send(networks[1], "239.7.7.7:" + port, "heard b");
    Send(networks[0], "232.7.7.7:" + port, "heard a");
    ASSERT_TRUE(listen.waitForFinished(WaitMs)) << errors.data();
    EXPECT_EQ(listen.exitCode(), 0) << errors.data();
    QStringList printed;
    for (const QByteArray& line : output.trimmed().split('\n')) {
        const QJsonObject datagram = QJsonDocument::fromJson(line).object();
        printed << datagram.value(QStringLiteral("peer")).toString().section(QLatin1Char(':'), 0, 0) + " " +
                       QString::fromLatin1(
                           QByteArray::fromHex(datagram.value(QStringLiteral("data")).toString().toLatin1()));
    }
    EXPECT_EQ(printed, QStringList({"10.77.2.2 heard b", "10.77.1.2 heard a"})) << output.data();
}

}  // namespace
