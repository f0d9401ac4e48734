#pragma once

#include "scraper/RunLease.h"

#include <QSet>
#include <QString>

#include <memory>

// How long the run waits, and for how long it gives a silent server; the program keeps these, tests shorten them.
struct TRunTimings {
    int requestTimeoutSeconds = 120;
    int cardPaceMs = 1000;
    int errorPauseMs = 30000;
    int retryAfterSecondMs = 1000;
    // The least distance between two slots of the team's shared pace at a site.
    int teamSlotMs = 1000;
    // How long a run that lost the team's shared pace keeps its own before it tries the team database again.
    int teamRejoinMs = 30000;
    // A search claimed from the team's list: the lease a claim or a renewal takes, how often it is
    // renewed, and how long without a renewal the run goes on before it gives the search up, well
    // before the lease could pass to another program.
    int leaseMs = 60000;
    int leaseRenewMs = 20000;
    int leaseGiveUpMs = 40000;

    // How late a team slot may be used: past it, the request could land in a colleague's slot, so the
    // allowance is a part of the slot, whatever its length.
    int TeamSlotLatenessMs() const { return teamSlotMs / 10; }
};

// What a front end gives a worker for its run, as a whole, before the worker's thread starts.
struct TRunSettings {
    // Where the run's result and log files go; empty: where the worker puts them by itself (the
    // program's directory, or the user's documents folder when that cannot be written).
    QString logDirectory;
    // The journal file that keeps every collected row for a resume; empty: TJournal::DefaultPath().
    QString journalPath;
    // Whether a run of this address that was interrupted goes on where it stopped instead of starting
    // over (a front end's "start afresh" clears it).
    bool resumeInterrupted = true;
    // Whether three cards without values in a row pause the run until the user lets it go on. A front
    // end with nobody to press pause (an unattended command line) turns it off and keeps the warnings.
    bool pauseOnSoftBlock = true;
    // Collect only cards that no earlier run of this search delivered. A run taken up from the
    // journal goes on in the mode it began with, whatever this says.
    bool onlyNew = false;
    // Result file names a front end has already had written (by earlier runs of the same command);
    // a run picks the next free second's stamp instead, and adds its own. Shared by the front end's
    // workers, one at a time. Null: no such rule.
    QSet<QString>* resultNamesTaken = nullptr;
    // The team database's libpq connection string; empty: none, the journal alone decides what is new.
    QString teamDatabase;
    // Whether the run takes its turn in the team's one pace at the site through the team database, besides
    // keeping its own: the desktops of one office reach the site from one address.
    bool sharedPace = true;
    // With resumeInterrupted off: whether an interrupted run of this address is dropped from the journal
    // rather than left for a later start. A search claimed from the team's list starts afresh on whichever
    // desktop claims it; what a killed program left of it here would otherwise come back in a later run.
    bool dropInterrupted = false;
    // The run's hold on its search when another program may take it over; null: the search is the run's.
    // Shared, since a worker given up may outlive its front end for a moment.
    std::shared_ptr<TRunLease> lease;
};
