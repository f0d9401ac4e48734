// Draws the main window in the middle of a run, as the README shows it: the log of a long search,
// both bars under way and the title with the progress. The window is the real one; only the run is
// played to its view, so the picture needs no site and no waiting. The off-screen platform draws no
// window frame, so the title bar is painted here above the window's own picture.
#include "app/MainForm.h"
#include "scraper/RunEstimate.h"
#include "scraper/RunLog.h"

#include <QApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QIcon>
#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <cstdio>

namespace {

constexpr int kTitleBarHeight = 30;

// A search of 1240 vacancies, at the address in the window, on its seventeenth list page, after a 503 that asked for
// two minutes.
void PlayMidRun(TWindowRunView& view, const QString& address) {
    const QString site = QStringLiteral("https://www.velmora.ru");
    const QString list = address + QStringLiteral("&page=17");
    const struct {
        int second;
        QString text;
    } lines[] = {
        {0, QStringLiteral(": Загружаем страницу списка: ") + list},
        {2, QStringLiteral(": Загружаем вакансию: ") + site + QStringLiteral("/vacancy/48213577/")},
        {3, QStringLiteral(": Загружаем вакансию: ") + site + QStringLiteral("/vacancy/48190342/")},
        {5, QStringLiteral(": На странице вакансии нет контактов")},
        {5, QStringLiteral(": Загружаем вакансию: ") + site + QStringLiteral("/vacancy/48175520/")},
        {6, QStringLiteral(": Ошибка: ERROR_Service Unavailable")},
        {6, QStringLiteral(": Включаем паузу на 120 секунд")},
        {126, QStringLiteral(": Отключаем паузу, продолжаем работу")},
        {128, QStringLiteral(": Загружаем вакансию: ") + site + QStringLiteral("/vacancy/48160014/")},
        {129, QStringLiteral(": Загружаем вакансию: ") + site + QStringLiteral("/vacancy/48157209/")},
        {131, QStringLiteral(": Загружаем вакансию: ") + site + QStringLiteral("/vacancy/48149981/")},
        {132, QStringLiteral(": Загружаем вакансию: ") + site + QStringLiteral("/vacancy/48122736/")},
        {134, QStringLiteral(": Загружаем вакансию: ") + site + QStringLiteral("/vacancy/48120458/")},
    };
    const QDateTime start(QDate(2026, 12, 14), QTime(10, 42, 7));
    const QLocale russian(QLocale::Russian, QLocale::Russia);

    view.RunStarted();
    for (const auto& line : lines)
        view.LogLineAdded(LogTimeStamp(start.addSecs(line.second), russian) + line.text);
    view.ShowStagesProgress(1240, 320);
    view.ShowProgress(20, 7);
    TRunProgress progress;
    progress.done = 327;
    progress.total = 1240;
    progress.leftMs = 23 * 60 * 1000;
    view.ShowRunProgress(progress);
}

// The window's picture under a plain title bar with its icon, its title and the three buttons.
QImage WithTitleBar(const QWidget& window, const QPixmap& client) {
    QImage image(client.width(), client.height() + kTitleBarHeight, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(QRect(0, 0, image.width(), kTitleBarHeight), QColor(222, 222, 222));
    p.setPen(QColor(190, 190, 190));
    p.drawLine(0, kTitleBarHeight - 1, image.width(), kTitleBarHeight - 1);

    window.windowIcon().paint(&p, QRect(8, (kTitleBarHeight - 16) / 2, 16, 16));
    QFont font = window.font();
    font.setPixelSize(13);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(40, 40, 40));
    const QRect titleRect(32, 0, image.width() - 32 - 96, kTitleBarHeight);
    p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft,
               QFontMetrics(font).elidedText(window.windowTitle(), Qt::ElideRight, titleRect.width()));

    // Minimise, maximise, close.
    QPen glyph(QColor(60, 60, 60));
    glyph.setWidth(1);
    p.setPen(glyph);
    const int y = kTitleBarHeight / 2;
    const int right = image.width() - 16;
    p.drawLine(right - 70, y + 4, right - 60, y + 4);
    p.drawRect(right - 43, y - 5, 10, 10);
    p.drawLine(right - 10, y - 5, right, y + 5);
    p.drawLine(right - 10, y + 5, right, y - 5);

    p.drawPixmap(0, kTitleBarHeight, client);
    return image;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_screenshot <file.png>\n");
        return 2;
    }
    QApplication app(argc, argv);
    const QString out = QString::fromLocal8Bit(argv[1]);

    TMainForm form;
    MainForm = &form;
    form.show();
    PlayMidRun(form.RunView, form.UrlEdit->text());
    // Once the first paint has happened.
    QTimer::singleShot(200, &form, [&form, out] {
        const bool saved = WithTitleBar(form, form.grab()).save(out, "PNG");
        if (!saved)
            std::fprintf(stderr, "cannot save %s\n", qPrintable(out));
        QApplication::exit(saved ? 0 : 1);
    });
    return QApplication::exec();
}
