#include "support/RigSlot.h"

#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

// Widget tests run on Qt's offscreen platform. The variable is set here, before the
// application object exists, because test discovery runs this binary too. The sound
// server is chosen first, before anything can connect to one.
int main(int argc, char** argv) {
    sonivane::test::UseAllocatedServer();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
