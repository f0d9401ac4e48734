#include "app/MainForm.h"
#include "platform/Thread.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Парсер Velmora"));
    // No display name: the platform would append it to every window title, and the title already
    // starts with the program's name and goes on with the run's progress.
    QApplication::setDesktopFileName(QStringLiteral("ParserVelmora"));

    TMainForm form;
    MainForm = &form;
    QApplication::setWindowIcon(form.windowIcon());
    form.show();

    const int rc = QApplication::exec();
    // A run that would not give up when the window closed still owns its thread; leave without
    // running destructors under it.
    if (TThread::DetachedRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
