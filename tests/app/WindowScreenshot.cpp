#include "app/MainForm.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_screenshot <file.png>\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Парсер Velmora"));
    const QString out = QString::fromLocal8Bit(argv[1]);

    TMainForm form;
    MainForm = &form;
    form.show();
    // Once the greeting is in and the first paint has happened.
    QTimer::singleShot(200, &form, [&form, out] {
        const bool saved = form.grab().save(out, "PNG");
        if (!saved)
            std::fprintf(stderr, "cannot save %s\n", qPrintable(out));
        QApplication::exit(saved ? 0 : 1);
    });
    return QApplication::exec();
}
