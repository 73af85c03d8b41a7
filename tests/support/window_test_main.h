#pragma once

#include "storage/process_end.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QtTest>

// The main of a test that runs the window: like the program, the process ends without waiting
// for the workers the window started (a history batch or a poll may still be in flight).
#define KOVA_WINDOW_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char* argv[]) {                                                             \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        int code = 0;                                                                              \
        {                                                                                          \
            TestObject tc;                                                                         \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            code = QTest::qExec(&tc, argc, argv);                                                  \
        }                                                                                          \
        kova::test::WindowFixture::isolated_config().remove();                                     \
        kova::end_process(code);                                                                   \
    }
