#include "app/main_window.h"
#include "storage/process_end.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    int code = 0;
    {
        kova::MainWindow window;
        window.show();
        code = app.exec();
    } // the window stops the link and finishes its file writes here
    kova::end_process(code);
}
