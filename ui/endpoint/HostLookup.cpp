/*
 * Works through a queue of names with at most one system lookup under way, marked by lookupId_.
 * Next takes names until one needs the resolver; OnAnswer stores its address and calls Next again,
 * until found carries the whole map. The first failure or timeout empties the queue, so a run that
 * is not aborted ends in either found or failed.
 */
#include "ui/endpoint/HostLookup.h"

#include <QHostAddress>
#include <QHostInfo>

std::variant<Ipv4Address, QString> FirstIpv4Address(const QHostInfo& answer) {
    for (const QHostAddress& address : answer.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            return Ipv4Address::FromHostOrder(address.toIPv4Address());
        }
    }
    // An answer without an error may still hold only IPv6 addresses, and then has no error text to
    // give.
    return answer.error() == QHostInfo::NoError ? HostLookup::tr("it has no IPv4 address") : answer.errorString();
}

HostLookup::HostLookup(QObject* parent) : QObject(parent) {
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, [this] {
        // Copied first, because Abort clears current_. With waitMs_ at 1500 the text says 1.5 s.
        const QString name = current_;
        Abort();
        emit failed(name, tr("no answer within %1 s").arg(waitMs_ / 1000.0));
    });
}

HostLookup::~HostLookup() {
    Abort();
}

void HostLookup::Start(const QStringList& names, int waitMs) {
    Abort();
    waiting_ = names;
    waitMs_ = waitMs;
    addresses_.clear();
    Next();
}

void HostLookup::Abort() {
    if (lookupId_ >= 0) {
        QHostInfo::abortHostLookup(lookupId_);
    }
    lookupId_ = -1;
    deadline_.stop();
    waiting_.clear();
    current_.clear();
}

// If no name needs the resolver, found is emitted before Start returns.
void HostLookup::Next() {
    while (!waiting_.isEmpty()) {
        current_ = waiting_.takeFirst();
        // A name given twice is looked up once.
        if (addresses_.count(current_) != 0) {
            continue;
        }
        if (const auto dotted = Ipv4Address::ParseDotted(current_.toStdString())) {
            addresses_.emplace(current_, *dotted);
            continue;
        }
        emit resolving(current_);
        deadline_.start(waitMs_);
        // Answered on the event loop once the system's resolver answers, in
        // a thread of Qt's own.
        lookupId_ = QHostInfo::lookupHost(current_, this, &HostLookup::OnAnswer);
        return;
    }
    current_.clear();
    emit found(addresses_);
}

void HostLookup::OnAnswer(const QHostInfo& answer) {
    // A lookup given up may still answer.
    if (answer.lookupId() != lookupId_) {
        return;
    }
    // Cleared first, so that Abort below does not cancel a lookup that has already ended.
    lookupId_ = -1;
    deadline_.stop();
    const auto address = FirstIpv4Address(answer);
    if (const auto* why = std::get_if<QString>(&address)) {
        const QString name = current_;
        Abort();
        emit failed(name, *why);
        return;
    }
    addresses_.emplace(current_, std::get<Ipv4Address>(address));
    Next();
}
