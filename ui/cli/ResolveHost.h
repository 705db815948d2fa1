#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "ui/system/StopSignals.h"

#include <QString>

#include <variant>

// HOST as an IPv4 address: dotted, or a name the resolver knows; else why
// not. A stop signal while it asks ends the program, as the signal would.
std::variant<Ipv4Address, QString> ResolveHost(const QString& host, StopSignals& stopSignals);
