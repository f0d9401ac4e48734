#include "app/MainForm.h"
#include "scraper/RunFrontEnd.h"

#include <QApplication>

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

    return TRunFrontEnd::ProgramEnd(QApplication::exec());
}
