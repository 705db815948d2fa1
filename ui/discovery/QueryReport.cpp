#include "ui/discovery/QueryReport.h"

#include <QStringList>

QString QueryReport::Describe(int modulesAnswered) const {
    if (noInterface) {
        return QStringLiteral("No network interface can send a broadcast");
    }
    QStringList places;
    QStringList failures;
    for (const Asked& entry : asked) {
        const QString place = entry.interfaceName.isEmpty() ? QString::fromStdString(entry.address.ToDotted())
                                                            : entry.interfaceName + QLatin1Char(' ') +
                                                                  QString::fromStdString(entry.address.ToDotted());
        if (entry.error.isEmpty()) {
            places << place;
        } else {
            failures << (entry.interfaceName.isEmpty() ? place : entry.interfaceName) + QStringLiteral(": ") +
                            entry.error;
        }
    }
    QStringList parts;
    if (!places.isEmpty()) {
        parts << QStringLiteral("Asked on %1: %2 %3 answered")
                     .arg(places.join(QStringLiteral(", ")))
                     .arg(modulesAnswered)
                     .arg(modulesAnswered == 1 ? QStringLiteral("module") : QStringLiteral("modules"));
    }
    parts << failures;
    return parts.join(QStringLiteral("; "));
}
