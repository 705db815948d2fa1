#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <variant>

class QHostInfo;

// The answer's first IPv4 address, or why it has none in the system's words.
std::variant<Ipv4Address, QString> FirstIpv4Address(const QHostInfo& answer);

// Looks host names up one after another without holding up the event loop:
// each name's first IPv4 address, or the first name that has none and why.
// A name the system does not answer within the wait given is given up, so
// that a resolver that never answers cannot leave a send waiting for ever.
class HostLookup : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultWaitMs = 5000;
    using Addresses = std::map<QString, Ipv4Address>;

    explicit HostLookup(QObject* parent = nullptr);
    ~HostLookup() override;

    // Looks the names up in turn; a dotted address needs no lookup. A lookup
    // still going is given up first, without a signal.
    void Start(const QStringList& names, int waitMs = DefaultWaitMs);
    // Gives the lookup up, without a signal.
    void Abort();
    bool isBusy() const { return lookupId_ >= 0; }

signals:
    // The name the lookup waits for now.
    void resolving(const QString& name);
    void found(const HostLookup::Addresses& addresses);
    void failed(const QString& name, const QString& reason);

private:
    void Next();
    void OnAnswer(const QHostInfo& answer);

    QStringList waiting_;
    QString current_;
    Addresses addresses_;
    int lookupId_ = -1;
    int waitMs_ = DefaultWaitMs;
    QTimer deadline_;
};
