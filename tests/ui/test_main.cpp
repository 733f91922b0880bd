/*
 * Runs all the GoogleTest tests under one offscreen QApplication.
 */
#include <QApplication>
#include <gtest/gtest.h>

#include "harness.h"
#include "ui_qt.h"

int main(int argc, char** argv)
{
    SnapshotProgramState();
    // Must come before QApplication, whose constructor reads it to choose the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tpx::ui::ConfigureApplication();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
