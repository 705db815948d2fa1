#include "ui/terminal/TerminalFixture.h"
#include "UdpPeer.h"
#include "WaitFor.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/historyview/HistoryView.h"

#include <QTest>

// The terminal window on Windows: it shows what arrives and sends what is
// typed, on Winsock.

namespace {

using TerminalWindowWindows = TerminalFixture;

TEST_F(TerminalWindowWindows, ShowsAReceivedDatagramAndSendsOneBack) {
    auto& dialog = Start(2u << 8);  // Plain Text
    dialog.show();
    UdpPeer peer;
    ASSERT_TRUE(peer.SendTo(listenPort, "Hi from Linux"));
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }));
    auto* pane = dialog.controlAs<HistoryView>(TerminalControl::HistoryPane);
    pane->Flush();
    EXPECT_EQ(pane->model().Text({}, pane->model().EndPosition()), QStringLiteral("Hi from Linux"));
    // The counters are refreshed a few times a second, not at each datagram.
    EXPECT_TRUE(WaitFor([&] {
        return dialog.statusText().endsWith(
            QStringLiteral("1 received, 0 sent, 0 not shown, lost: not counted on this system"));
    })) << dialog.statusText().toStdString();

    dialog.controlAs<LineEdit>(TerminalControl::RemotePort)->setText(QString::number(peer.port()));
    dialog.controlAs<LineEdit>(TerminalControl::SendBuffer)->setText(QStringLiteral("Hi from Windows"));
    dialog.OnSendButton();
    const QNetworkDatagram reply = peer.Receive();
    ASSERT_TRUE(reply.isValid());
    EXPECT_EQ(reply.data(), QByteArray("Hi from Windows"));
    EXPECT_EQ(reply.senderPort(), listenPort);
}

}  // namespace
