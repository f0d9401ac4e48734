#include "app/MainForm.h"
#include "platform/Thread.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Парсер Velmora"));
    QApplication::setApplicationDisplayName(QStringLiteral("Парсер Velmora"));
    QApplication::setDesktopFileName(QStringLiteral("ParserVelmora"));

    TMainForm form;
    MainForm = &form;
    QApplication::setWindowIcon(form.windowIcon());
    form.show();

    // VELMORA_SCREENSHOT=<file.png>: save a picture of the window as it first appears and quit.
    const QString screenshot = qEnvironmentVariable("VELMORA_SCREENSHOT");
    if (!screenshot.isEmpty()) {
        QTimer::singleShot(200, &form, [&form, screenshot] {
            const bool saved = form.grab().save(screenshot, "PNG");
            if (!saved)
                std::fprintf(stderr, "cannot save %s\n", qPrintable(screenshot));
            QApplication::exit(saved ? 0 : 1);
        });
    }

    const int rc = QApplication::exec();
    // A run that would not give up when the window closed still owns its thread; leave without
    // running destructors under it.
    if (TThread::DetachedRunning() > 0) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
