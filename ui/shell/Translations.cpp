#include "ui/shell/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace {

// Loads name_LANG.qm for the user's languages from the first folder that has
// one, and installs it for the life of the application.
void Install(const QString& name, const QStringList& folders) {
    for (const QString& folder : folders) {
        auto* translator = new QTranslator(QCoreApplication::instance());
        if (translator->load(QLocale(), name, QStringLiteral("_"), folder)) {
            QCoreApplication::installTranslator(translator);
            return;
        }
        delete translator;
    }
}

}  // namespace

void InstallTranslations() {
    const QDir program(QCoreApplication::applicationDirPath());
    Install(QStringLiteral("wirelark"),
            {program.filePath(QStringLiteral("translations")),
             QDir::cleanPath(program.filePath(QStringLiteral("../share/wirelark/translations")))});
    Install(QStringLiteral("qtbase"), {QLibraryInfo::path(QLibraryInfo::TranslationsPath)});
}
