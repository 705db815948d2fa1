// Prints one line for each part of the cross-built Qt it tries, then exits
// with the number that failed. The window and the socket run in the event
// loop, which ends after a second.
#include <QAccessible>
#include <QApplication>
#include <QHostAddress>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QUdpSocket>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

int failures = 0;

// stdio rather than qDebug: a GUI program's qDebug goes to the debugger
// channel on Windows, not to the console wine runs it from.
void report(bool ok, const QString& what) {
  std::printf("%s: %s\n", ok ? "ok" : "FAILED", qPrintable(what));
  std::fflush(stdout);
  if (!ok) {
    ++failures;
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  report(true, "platform " + QApplication::platformName());

  const std::unique_ptr<QStyle> vista(QStyleFactory::create("windowsvista"));
  report(vista != nullptr, "style plugin windowsvista");

  const QImage image(":/smoke.png");
  report(image.size() == QSize(4, 3) && image.pixel(3, 2) == qRgba(0x20, 0x80, 0xe0, 0xff),
         "PNG from the resources");

  const QRegularExpression pattern("^port (\\d+)$");
  const auto match = pattern.match("port 5000");
  report(match.hasMatch() && match.captured(1) == "5000", "regular expression");

  const auto json = QJsonDocument::fromJson(R"({"port": 5000})");
  report(json.object().value("port").toInt() == 5000, "JSON");

  {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Wirelark", "windows-smoke");
    settings.setValue("port", 5000);
    settings.sync();
    report(settings.status() == QSettings::NoError &&
               QSettings(QSettings::NativeFormat, QSettings::UserScope, "Wirelark", "windows-smoke")
                       .value("port")
                       .toInt() == 5000,
           "settings in the registry");
    settings.clear();
  }

  report(!QNetworkInterface::allInterfaces().isEmpty(), "network interfaces");

  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* label = new QLabel("Wirelark on Windows");
  layout->addWidget(label);
  window.show();
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
  report(accessible != nullptr && accessible->text(QAccessible::Name) == label->text(),
         "accessible label");

  QUdpSocket socket;
  QByteArray received;
  if (!socket.bind(QHostAddress::LocalHost, 0)) {
    report(false, "bind: " + socket.errorString());
  }
  QObject::connect(&socket, &QUdpSocket::readyRead, [&] {
    while (socket.hasPendingDatagrams()) {
      const QNetworkDatagram datagram = socket.receiveDatagram();
      received = datagram.data();
      std::printf("received \"%s\" from %s\n", received.constData(),
                  qPrintable(datagram.senderAddress().toString()));
      std::fflush(stdout);
    }
  });
  socket.writeDatagram("hello", QHostAddress::LocalHost, socket.localPort());

  // Looked at before quitting: quit() closes the application's windows.
  bool shown = false;
  QTimer::singleShot(1000, &app, [&] {
    shown = window.isVisible();
    app.quit();
  });
  app.exec();

  report(shown, "window shown");
  report(received == "hello", "datagram to itself");
  std::printf("smoke: %d failed\n", failures);
  return failures;
}
