#include "platform/CodePage.h"

#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <stdexcept>
#include <string>
#include <type_traits>

namespace {

constexpr const char* kUtf16HostOrder = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-16LE" : "UTF-16BE";

struct IconvCloser {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};

bool IsHighSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char16_t u) {
    return u >= 0xDC00 && u <= 0xDFFF;
}

} // namespace

struct TWindows1251Encoder::Converter {
    std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser> cd;
};

TWindows1251Encoder::TWindows1251Encoder() : m_converter(std::make_unique<Converter>()) {
    iconv_t cd = iconv_open("CP1251", kUtf16HostOrder);
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error(std::string("нет преобразования в Windows-1251: ") + std::strerror(errno));
    m_converter->cd.reset(cd);
}

TWindows1251Encoder::~TWindows1251Encoder() = default;

void TWindows1251Encoder::AppendTo(QByteArray& out, QStringView text) {
    const char16_t* const units = text.utf16();
    const qsizetype count = text.size();

    // Most of a result file is ASCII (addresses, e-mails, digits); only the rest needs iconv.
    qsizetype ascii = 0;
    while (ascii < count && units[ascii] < 0x80)
        ++ascii;
    const qsizetype start = out.size();
    // A single-byte code page never gives more bytes than there are UTF-16 units.
    out.resize(start + count);
    char* const base = out.data() + start;
    for (qsizetype i = 0; i < ascii; ++i)
        base[i] = char(units[i]);
    if (ascii == count)
        return;

    iconv_t cd = m_converter->cd.get();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv's prototype takes non-const input, though it never writes through it.
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(units + ascii));
    size_t inLeft = size_t(count - ascii) * sizeof(char16_t);
    char* outPos = base + ascii;
    size_t outLeft = size_t(count - ascii);
    while (inLeft > 0) {
        if (iconv(cd, &in, &inLeft, &outPos, &outLeft) != size_t(-1))
            break;
        // EILSEQ (no such character in the code page, or a lone surrogate) and EINVAL (a high
        // surrogate as the last unit) both stop at the offending unit: one "?" stands for it.
        if (errno != EILSEQ && errno != EINVAL)
            throw std::runtime_error(std::string("не удалось преобразовать текст в Windows-1251: ") +
                                     std::strerror(errno));
        const auto* at = reinterpret_cast<const char16_t*>(in);
        size_t skip = 1;
        if (IsHighSurrogate(at[0]) && inLeft >= 2 * sizeof(char16_t) && IsLowSurrogate(at[1]))
            skip = 2;
        in += skip * sizeof(char16_t);
        inLeft -= skip * sizeof(char16_t);
        *outPos++ = '?';
        --outLeft;
    }
    out.resize(outPos - out.data());
}

QByteArray TWindows1251Encoder::Encode(QStringView text) {
    QByteArray out;
    AppendTo(out, text);
    return out;
}

QByteArray EncodeWindows1251(QStringView text) {
    TWindows1251Encoder encoder;
    return encoder.Encode(text);
}
