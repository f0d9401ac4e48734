/*
 * Tests THttpResponseReader, a push parser that takes a response in pieces through Feed and learns
 * of the connection's end through FeedEnd. As it goes, it reports the status line, header lines
 * and body bytes to a THttpResponseSink. Recorder is the sink that keeps what was reported, and
 * ReadAll drives the reader and turns an EHttpResponseError into its message. Well-formed
 * responses are fed in several piece sizes to show the split does not matter, while malformed ones
 * must raise an error and leave the reader not Done. The last test checks the limit on a header's
 * total size.
 */
#include "platform/HttpResponseReader.h"

#include <QList>

#include <gtest/gtest.h>

#include <string>

using namespace http;

namespace {

// Keeps the last status line reported and appends every header line and body piece, so the tests
// see exactly what the reader passed on and in what order.
struct Recorder : THttpResponseSink {
    QByteArray statusLine;
    int status = 0;
    QByteArray reason;
    QList<QByteArray> headers;
    QByteArray body;

    void StatusLine(const QByteArray& line, int code, const QByteArray& r) override {
        statusLine = line;
        status = code;
        reason = r;
    }
    void HeaderLine(const QByteArray& line) override { headers.append(line); }
    void Body(const char* data, qsizetype size) override { body.append(data, size); }
};

// Feeds the response in pieces of `step` bytes, then reports the close when `close` is set.
// Returns the reader's error text, or empty when it read the whole response.
QString ReadAll(const QByteArray& input, qsizetype step, bool close, Recorder& rec, bool* done) {
    THttpResponseReader reader(rec);
    try {
        // Feeding stops once the reader is Done, so bytes after the end of the response never
        // reach it. FeedEnd is sent only when the case says the server closed and the reader is
        // still waiting; it ends a body read until close, or exposes a truncated one.
        for (qsizetype i = 0; i < input.size() && !reader.Done(); i += step)
            reader.Feed(input.mid(i, step));
        if (close && !reader.Done())
            reader.FeedEnd();
    } catch (const EHttpResponseError& e) {
        *done = reader.Done();
        return e.Message();
    }
    *done = reader.Done();
    return {};
}

} // namespace

TEST(HttpResponseReader, ReadsWellFormedResponsesWhateverTheyAreSplitInto) {
    struct Case {
        const char* name;
        QByteArray input;
        bool close; // the server closes after sending `input`
        int status;
        QByteArray reason;
        QList<QByteArray> headers;
        QByteArray body;
    };
    // The trailing "EXTRA" after a 5-byte length is never read. Chunk sizes may carry extensions
    // or trailing blanks, "A " being 10, and the trailer after the last chunk is not reported as a
    // header. A chunked Transfer-Encoding, in any case, wins over Content-Length, bare LF line
    // ends work, and reasons and header lines pass through as sent. The binary case needs its
    // explicit size of 42: 17 bytes of status line, 19 of Content-Length line, 2 of blank line and
    // 4 of body, one of them a NUL.
    const Case cases[] = {
        {"length",
         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX: y\r\n\r\nhelloEXTRA",
         false,
         200,
         "OK",
         {"Content-Length: 5", "X: y"},
         "hello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\nA \r\n, world!!!\r\n0\r\nT: "
         "x\r\n\r\n",
         false,
         200,
         "OK",
         {"Transfer-Encoding: chunked"},
         "hello, world!!!"},
        {"chunked wins over length",
         "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         false,
         200,
         "OK",
         {"Content-Length: 2", "Transfer-Encoding: gzip, Chunked"},
         "abc"},
        {"until close", "HTTP/1.0 200 OK\nServer: x\n\nline1\nline2", true, 200, "OK", {"Server: x"}, "line1\nline2"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, 204, "No Content", {}, ""},
        {"no reason", "HTTP/1.1 404\r\nContent-Length: 0\r\n\r\n", false, 404, "", {"Content-Length: 0"}, ""},
        {"empty reason", "HTTP/1.1 404 \r\nContent-Length: 0\r\n\r\n", false, 404, "", {"Content-Length: 0"}, ""},
        {"reason kept as sent",
         "HTTP/1.0 404 Not  Found \r\nContent-Length: 0\r\n\r\n",
         false,
         404,
         "Not  Found ",
         {"Content-Length: 0"},
         ""},
        {"header kept as received",
         "HTTP/1.0 302 Found\r\nset-cookie:a=1\r\nLocation:  /x \r\nContent-Length: 0\r\n\r\n",
         false,
         302,
         "Found",
         {"set-cookie:a=1", "Location:  /x ", "Content-Length: 0"},
         ""},
        {"binary body",
         QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\n\0\r\n\xff", 42),
         false,
         200,
         "OK",
         {"Content-Length: 4"},
         QByteArray("\0\r\n\xff", 4)},
    };
    for (const Case& c : cases) {
        // Pieces of 1 and 3 bytes cut through line endings and chunk boundaries; the whole input
        // in one piece covers the other extreme.
        for (const qsizetype step : {qsizetype(1), qsizetype(3), c.input.size()}) {
            SCOPED_TRACE(std::string(c.name) + " in pieces of " + std::to_string(step));
            Recorder rec;
            bool done = false;
            EXPECT_EQ(ReadAll(c.input, step, c.close, rec, &done).toStdString(), "");
            EXPECT_TRUE(done);
            EXPECT_EQ(rec.status, c.status);
            EXPECT_EQ(rec.reason, c.reason);
            EXPECT_EQ(rec.headers, c.headers);
            EXPECT_EQ(rec.body, c.body);
        }
    }
}

TEST(HttpResponseReader, RefusesMalformedOrTruncatedResponses) {
    struct Case {
        const char* name;
        QByteArray input;
        const char* errorPart;
    };
    // The cases fail at different points: before any status, in the status line's form, mid-line
    // when input ends, on a short body, and on chunk sizes that are not hex, empty or 16 hex
    // digits long. Others fail on a chunk longer than its size and on header lines without a colon
    // or a name. A folded continuation line counts as missing its colon, and a lone CR inside a
    // line is refused.
    const Case cases[] = {
        {"nothing at all", "", "не прислав ответа"},
        {"not HTTP", "ICY 200 OK\r\n\r\n", "строка состояния \"ICY 200 OK\" не по протоколу HTTP"},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", "не по протоколу HTTP"},
        {"no version", "HTTP/ 200 OK\r\n\r\n", "не по протоколу HTTP"},
        {"status line cut short", "HTTP/1.1 200 O", "посреди строки состояния"},
        {"header cut short", "HTTP/1.1 200 OK\r\nContent-Le", "посреди заголовка ответа"},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", "после 3 из 10 байт"},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
         "размер части тела ответа \"zz\" записан неверно"},
        {"empty chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n\r\n", "записан неверно"},
        {"huge chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1000000000000000\r\n",
         "слишком велик"},
        {"chunk without line break", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcde\r\n0\r\n\r\n",
         "нет перевода строки"},
        {"chunked body cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab",
         "переданного частями"},
        {"length not a number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "не число"},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", "две разные"},
        {"header line without a colon", "HTTP/1.1 200 OK\r\nX-Powered-By PHP\r\n\r\n", "нет двоеточия"},
        {"folded header line", "HTTP/1.1 200 OK\r\nX-A: 1\r\n continued\r\n\r\n", "нет двоеточия"},
        {"header line without a name", "HTTP/1.1 200 OK\r\n: value\r\n\r\n", "нет имени"},
        {"stray carriage return", "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\rX-Evil: 1\r\n\r\n", "возврат каретки"},
        {"overlong header line",
         "HTTP/1.1 200 OK\r\nX: " + QByteArray(THttpResponseReader::kMaxLineBytes, 'a') + "\r\n\r\n",
         "длиннее 65536 байт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder rec;
        bool done = false;
        // The whole input goes in one piece, with a step of 1 for the empty input. close is true,
        // so every truncated case reaches FeedEnd.
        const QString error = ReadAll(c.input, c.input.size() > 0 ? c.input.size() : 1, true, rec, &done);
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.errorPart))) << error.toStdString();
        // No error case may leave the reader Done.
        EXPECT_FALSE(done);
    }
}

TEST(HttpResponseReader, BoundsTheWholeHeaderNotOnlyEachLine) {
    QByteArray input = "HTTP/1.1 200 OK\r\n";
    // Each line is 1014 bytes: 12 for "Set-Cookie: ", 1000 letters and CRLF. Lines are added until
    // the input exceeds kMaxHeaderBytes, so each line stays well under the per-line limit while
    // the header as a whole is too large.
    const QByteArray line = "Set-Cookie: " + QByteArray(1000, 'c') + "\r\n";
    while (input.size() <= THttpResponseReader::kMaxHeaderBytes)
        input += line;
    Recorder rec;
    bool done = false;
    // The input is fed 4096 bytes at a time with no close, so the error must come from the size
    // check itself.
    const QString error = ReadAll(input, 4096, false, rec, &done);
    EXPECT_TRUE(error.contains(QStringLiteral("заголовок ответа больше"))) << error.toStdString();
    // The reader must stop soon after the limit: at most one line beyond what kMaxHeaderBytes
    // holds may have been reported before the error.
    EXPECT_LE(rec.headers.size(), THttpResponseReader::kMaxHeaderBytes / line.size() + 1);
}
