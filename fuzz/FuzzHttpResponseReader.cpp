// The HTTP response reader over fuzzed bytes from a server. The first byte picks how the rest is
// cut into reads (down to one byte at a time), as a network hands them over; the reader must tell
// the same story whatever the cut: the same status line, header lines, body bytes, and the same
// end (complete, or the same error). Every failure must be an EHttpResponseError, never a crash.
#include "FuzzSupport.h"

#include "platform/HttpResponseReader.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

namespace {

struct Transcript : http::THttpResponseSink {
    QByteArray statusLine;
    int status = -1;
    QByteArray reason;
    QByteArray headers;
    QByteArray body;
    std::string error;
    bool done = false;
    int statusLines = 0;

    void StatusLine(const QByteArray& line, int code, const QByteArray& text) override {
        ++statusLines;
        statusLine = line;
        status = code;
        reason = text;
    }
    void HeaderLine(const QByteArray& line) override {
        if (line.contains('\n') || line.contains('\r') || line.contains('\0') || line.isEmpty())
            fuzz::Fail("a header line is one non-empty line without CR or NUL", QString::fromLatin1(line));
        headers += line;
        headers += '\n';
    }
    void Body(const char* data, qsizetype size) override {
        if (size < 0)
            fuzz::Fail("a body piece has a length");
        body.append(data, size);
    }
};

Transcript Read(const char* data, qsizetype size, qsizetype piece) {
    Transcript t;
    http::THttpResponseReader reader(t);
    try {
        for (qsizetype at = 0; at < size; at += piece)
            reader.Feed(data + at, std::min(piece, size - at));
        reader.FeedEnd();
        t.done = reader.Done();
        fuzz::Check(t.done, "a response that raised no error is complete after the close");
        fuzz::Check(reader.Status() == t.status, "the reader's status is the one it reported");
    } catch (const http::EHttpResponseError& e) {
        t.error = e.what();
        fuzz::Check(!t.error.empty(), "an error says what was wrong");
    }
    return t;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const qsizetype piece = data[0] % 17 + 1;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const auto n = static_cast<qsizetype>(size - 1);

    const Transcript whole = Read(bytes, n, n > 0 ? n : 1);
    const Transcript cut = Read(bytes, n, piece);

    fuzz::Check(whole.statusLines <= 1, "one status line per response");
    if (whole.statusLines == 1)
        fuzz::Check(whole.status >= 0 && whole.status <= 999, "the status is three digits");
    fuzz::Check(whole.body.size() <= n, "the body is never larger than what was received");
    fuzz::Check(whole.statusLine == cut.statusLine && whole.status == cut.status && whole.reason == cut.reason,
                "the status line does not depend on how the bytes arrive", QString::fromLatin1(cut.statusLine));
    fuzz::Check(whole.headers == cut.headers, "the header lines do not depend on how the bytes arrive",
                QString::fromLatin1(cut.headers));
    fuzz::Check(whole.body == cut.body, "the body does not depend on how the bytes arrive",
                QString::fromLatin1(cut.body));
    fuzz::Check(whole.error == cut.error && whole.done == cut.done,
                "the end of the reading does not depend on how the bytes arrive",
                QString::fromStdString(whole.error + " | " + cut.error));
    return 0;
}
