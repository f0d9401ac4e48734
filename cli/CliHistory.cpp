#include "cli/CliHistory.h"

#include "cli/ExitStatus.h"
#include "journal/Journal.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

namespace {

constexpr char kTimeFormat[] = "yyyy-MM-dd hh:mm:ss";

void Write(const QString& text, std::FILE* stream) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stream);
    std::fflush(stream);
}

QString HistoryLine(const TDeliveredRun& run) {
    const QString format = QLatin1String(kTimeFormat);
    return QStringList{run.startedAt.toLocalTime().toString(format),
                       run.deliveredAt.toLocalTime().toString(format),
                       QString::number(run.rows),
                       QString::number(run.newRows),
                       QString::number(run.changedRows),
                       run.csvPath,
                       run.search}
               .join(u'\t') +
           u'\n';
}

} // namespace

int PrintHistory(const QString& search, std::FILE* out, std::FILE* err) {
    QString lines;
    try {
        const std::unique_ptr<TJournal> journal = TJournal::Open(TJournal::DefaultPath());
        for (const TDeliveredRun& run : journal->DeliveredRuns(search))
            lines += HistoryLine(run);
    } catch (const EJournalError& e) {
        Write(QStringLiteral("velmora-cli: ") + e.Message() + u'\n', err);
        return kExitNoResult;
    }
    Write(lines, out);
    return kExitResultWritten;
}
