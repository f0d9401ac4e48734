#pragma once

#include <QByteArray>
#include <QStringView>

#include <memory>

// UTF-16 text to the Windows-1251 code page. Every character the code page cannot hold becomes one
// "?" (a surrogate pair as a whole too, and so does a lone surrogate); there is no transliteration.
class TWindows1251Encoder {
public:
    // Throws std::runtime_error when the system has no converter for the code page (the message UTF-8
    // and Russian, for the result file's writer to give on in its own failure).
    TWindows1251Encoder();
    ~TWindows1251Encoder();
    TWindows1251Encoder(const TWindows1251Encoder&) = delete;
    TWindows1251Encoder& operator=(const TWindows1251Encoder&) = delete;

    // Appends the encoded text to `out`; one byte per character or surrogate pair.
    void AppendTo(QByteArray& out, QStringView text);
    QByteArray Encode(QStringView text);

private:
    struct Converter;
    std::unique_ptr<Converter> m_converter;
};

// One-off conversion; a writer of many lines keeps a TWindows1251Encoder instead.
QByteArray EncodeWindows1251(QStringView text);
