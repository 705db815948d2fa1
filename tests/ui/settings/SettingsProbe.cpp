// A separate process for the settings tests: it saves the local port given
// as its argument, reads it back and prints it, so that a test can see where
// a freshly started program keeps its settings.
#include "ui/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s port\n", argv[0]);
        return 2;
    }
    const SettingsStore store;
    store.SaveLport(static_cast<std::uint16_t>(QString::fromLocal8Bit(argv[1]).toUInt()));
    std::printf("%u\n", static_cast<unsigned>(store.LoadLport()));
    return 0;
}
