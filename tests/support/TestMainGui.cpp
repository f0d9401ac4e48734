#include "support/TestDataHome.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // Headless unless the caller asked for a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No window of a test may reach the desktop of whoever runs the tests: its notifications and its
    // taskbar entry go to a bus that is not there, unless a test gives it a private one.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmora-test-session-bus");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testsupport::UseDataHomePerTest();
    return RUN_ALL_TESTS();
}
