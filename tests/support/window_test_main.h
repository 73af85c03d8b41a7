#pragma once

#include "storage/process_end.h"
#include "tests/support/window_fixture.h"

#include <QApplication>
#include <QtTest>

// The main of a test that runs the window: like the program, the process ends without waiting
// for the workers the window started (a history batch or a poll may still be in flight). The
// program reads its start-up files from a temporary folder of its own.
#define KOVA_WINDOW_TEST_MAIN(TestObject)                                                          \
    int main(int argc, char* argv[]) {                                                             \
        QApplication app(argc, argv);                                                              \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                   \
        kova::set_application_dir(kova::test::WindowFixture::isolated_app_dir().path());           \
        int code = 0;                                                                              \
        {                                                                                          \
            TestObject tc;                                                                         \
            QTEST_SET_MAIN_SOURCE_PATH                                                             \
            code = QTest::qExec(&tc, argc, argv);                                                  \
        }                                                                                          \
        kova::test::WindowFixture::isolated_config().remove();                                     \
        kova::test::WindowFixture::isolated_app_dir().remove();                                    \
        kova::end_process(code);                                                                   \
    }
