#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

// Which page a request is for: the first list page keeps the run's extra header lines, every other
// request empties them, and a card request starts the pace to the next one.
enum class TPageKind { FirstList, List, Card };

// Where the crawl gets its pages: the run's fetcher, or a test's scripted site.
class TPageSource {
public:
    virtual ~TPageSource() = default;

    // Runs `attempt` until it succeeds, at most the attempt limit, reporting each failure (any
    // std::exception it throws); true when one attempt succeeded. `target` and `card` name the page,
    // so attempts a broken-off run had made at it count.
    virtual bool Attempts(const QString& target, bool card, const std::function<void()>& attempt) = 0;
    // Throws TRunStopped when the user has asked the run to stop.
    virtual void StopCheck() const = 0;
    // One request inside an attempt, followed by a stop check; the body stays valid until the next.
    virtual QByteArrayView Fetch(const QString& address, TPageKind kind) = 0;
    // The pace before a card request; it ends early on a stop.
    virtual void WaitPace() = 0;
    // The host of the list page just fetched, for the card links that start with "/".
    virtual QString Host() const = 0;
    // The first list page's raw body, kept on disk.
    virtual void KeepFirstPage(QByteArrayView raw) = 0;
};
