#include "PrivateNetwork.h"
#include "resources/Resources.h"

#include <gtest/gtest.h>

#include <QApplication>

// Qt tests need no display: they run on the offscreen platform unless the
// caller chose another. Test discovery runs this binary outside ctest's
// environment, so the default is set here.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
#ifdef WIRELARK_TEST_SCREEN
        // A program whose windows are placed beside each other has a
        // screen with room for them, as a desktop's is.
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" WIRELARK_TEST_SCREEN);
#else
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    }
    // Before the application starts any thread.
    EnterPrivateNetwork();
    QApplication application(argc, argv);
    InitWirelarkResources();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
