/*
 * Turns the outcome of a query into one line of status text. Describe sorts the entries into
 * places reached and failures, then joins them behind the number of answers.
 */
#include "ui/discovery/QueryReport.h"

#include <QCoreApplication>
#include <QStringList>

namespace {

QString Translated(const char* text) {
    return QCoreApplication::translate("QueryReport", text);
}

}  // namespace

QString QueryReport::Describe(int modulesAnswered) const {
    if (noInterface) {
        return Translated("No network interface can send a broadcast");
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
            // A named interface fails under its name alone, without the address; an unnamed entry
            // falls back to the address.
            failures << (entry.interfaceName.isEmpty() ? place : entry.interfaceName) + QStringLiteral(": ") +
                            entry.error;
        }
    }
    // The count first: however little of the line there is room for, it
    // says what answered.
    QString answered =
        modulesAnswered == 1 ? Translated("1 module answered") : Translated("%1 modules answered").arg(modulesAnswered);
    QStringList parts;
    if (!places.isEmpty()) {
        parts << Translated("asked on %1").arg(places.join(QStringLiteral(", ")));
    }
    parts << failures;
    // Reached with an empty list when noInterface is false, as in a default-constructed report.
    if (parts.isEmpty()) {
        return answered;
    }
    // Passing both strings in one arg call keeps a "%2" inside the first from being taken for a
    // marker.
    return Translated("%1 — %2").arg(answered, parts.join(QStringLiteral("; ")));
}
