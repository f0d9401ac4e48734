#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Парсер Velmora"));
    QWidget window;
    window.setWindowTitle(QStringLiteral("Парсер Velmora"));
    window.resize(644, 417);
    window.show();
    return app.exec();
}
