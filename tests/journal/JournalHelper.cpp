// A second process for the journal tests: it holds a run, or commits cards one at a time, until
// the test kills it.
//   journal_helper hold <journal> <address>    begins a run, prints "ready <id>", waits
//   journal_helper commit <journal> <address>  commits card k, prints "committed k", waits for a
//                                              line on stdin before card k + 1
#include "JournalSamples.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: journal_helper hold|commit|deliver <journal> <address>\n");
        return 2;
    }
    const std::string command = argv[1];
    try {
        auto journal = TJournal::Open(QString::fromLocal8Bit(argv[2]));
        const qint64 id = journal->BeginRun(QString::fromLocal8Bit(argv[3]), QDateTime::currentDateTime());
        std::string line;
        if (command == "hold") {
            journal->AppendLog(id, QStringLiteral("held"));
            std::printf("ready %lld\n", static_cast<long long>(id));
            std::fflush(stdout);
            std::getline(std::cin, line);
            return 0;
        }
        if (command == "deliver") {
            // Delivered for the team, its closed cards not yet counted.
            const QDateTime now = QDateTime::currentDateTime();
            journal->Deliver({QString::fromLocal8Bit(argv[3]), now, now, 1, 1, 0, QStringLiteral("/r.csv")},
                             {journal_samples::NumberedRow(1)}, id,
                             TTeamTag{QStringLiteral("d0c1e2f3-0000-4000-8000-000000000001"), QStringLiteral("u@h")});
            std::printf("delivered\n");
            std::fflush(stdout);
            std::getline(std::cin, line);
            return 0;
        }
        if (command == "commit") {
            for (int k = 0;; ++k) {
                journal->CommitCard(id, journal_samples::NumberedRow(k), journal_samples::PositionAfter(k));
                journal->AppendLog(id, journal_samples::NumberedLogLine(k));
                std::printf("committed %d\n", k);
                std::fflush(stdout);
                if (!std::getline(std::cin, line))
                    return 0;
            }
        }
    } catch (const EJournalError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "unknown command\n");
    return 2;
}
