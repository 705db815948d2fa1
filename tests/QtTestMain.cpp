#include "PrivateNetwork.h"
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

// Qt tests need no display: they run on the offscreen platform unless the
// caller chose another. Test discovery runs this binary outside ctest's
// environment, so the default is set here.
int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // Before the application starts any thread.
    EnterPrivateNetwork();
    QApplication application(argc, argv);
    InitWirelarkResources();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
