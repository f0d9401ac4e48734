/*
 * Shared text helpers that use nothing but their arguments. They read UTF-16 code units one at a
 * time, so Trim, LowerAscii and EqualsIgnoreAsciiCase never apply Unicode case rules. ReplaceAll
 * and IndexOf always search case-sensitively.
 */
#include "text/TextRules.h"

namespace text {

QString Trim(const QString& s) {
    qsizetype first = 0;
    qsizetype last = s.size();
    // Code units up to 0x20 are cut, U+0000 and tabs included, while U+00A0 stays.
    while (first < last && s.at(first).unicode() <= 0x20)
        ++first;
    while (last > first && s.at(last - 1).unicode() <= 0x20)
        --last;
    if (first == 0 && last == s.size())
        return s;
    return s.mid(first, last - first);
}

QString ReplaceAll(const QString& s, const QString& from, const QString& to) {
    if (from.isEmpty())
        return s;
    qsizetype hit = s.indexOf(from, 0, Qt::CaseSensitive);
    if (hit < 0)
        return s;
    QString out;
    out.reserve(s.size());
    qsizetype done = 0;
    while (hit >= 0) {
        out.append(QStringView(s).mid(done, hit - done));
        out.append(to);
        // Resuming behind the hit keeps hits from overlapping: "aaa" with "aa" hits at 0, resumes
        // at 2, finds nothing more and gives "ba".
        done = hit + from.size();
        // The search runs over s, not out, so text put in by `to` is never searched again.
        hit = s.indexOf(from, done, Qt::CaseSensitive);
    }
    out.append(QStringView(s).mid(done));
    return out;
}

QString LowerAscii(const QString& s) {
    QString out = s;
    for (QChar& c : out) {
        const char16_t u = c.unicode();
        if (u >= u'A' && u <= u'Z')
            c = QChar(char16_t(u + (u'a' - u'A')));
    }
    return out;
}

bool EqualsIgnoreAsciiCase(const QString& a, const QString& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a.at(i).unicode();
        char16_t y = b.at(i).unicode();
        if (x >= u'A' && x <= u'Z')
            x = char16_t(x + (u'a' - u'A'));
        if (y >= u'A' && y <= u'Z')
            y = char16_t(y + (u'a' - u'A'));
        if (x != y)
            return false;
    }
    return true;
}

qsizetype IndexOf(const QString& haystack, const QString& needle, qsizetype from) {
    // QString::indexOf reads a negative start as counting back from the end, so such starts are
    // refused here. A start equal to the size stays valid, so an empty needle can still be found
    // there.
    if (from < 0 || from > haystack.size())
        return -1;
    return haystack.indexOf(needle, from, Qt::CaseSensitive);
}

QString FromUtf8(QByteArrayView bytes) {
    // QString::fromUtf8 is Qt's fast path but drops a byte-order mark at the very start (and only
    // there), which a page's text keeps.
    static constexpr char kBom[] = "\xEF\xBB\xBF";
    QString text = QString::fromUtf8(bytes);
    if (bytes.startsWith(QByteArrayView(kBom, 3)))
        text.prepend(QChar(0xFEFF));
    return text;
}

} // namespace text
