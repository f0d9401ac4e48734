/*
 * Checks the CSV result writer: the file name built from a timestamp, the header and row lines as
 * exact Windows-1251 bytes, and the whole file that WriteResultFile leaves on disk, including the
 * errors it throws. Expected bytes are spelled out by hand through Cp1251 rather than produced by
 * the encoder under test. The exception is the many-rows case, which builds its expectation from
 * ResultHeaderLine and ResultRowLine and so checks only that every line reaches the file whole.
 * Each file case works inside its own QTemporaryDir, which is removed when the case ends.
 */
#include "results/ResultFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// gtest prints a std::string readably on a mismatch, so byte comparisons go through this
// conversion.
std::string Bytes(const QByteArray& bytes) {
    return bytes.toStdString();
}

// Windows-1251 for texts of ASCII and the Russian alphabet, written out by hand rather than
// through the code under test.
QByteArray Cp1251(const QString& text) {
    QByteArray out;
    // Each UTF-16 unit is mapped on its own. A character outside the table marks the test failed
    // through ADD_FAILURE, which lets the loop go on, and contributes no byte.
    for (const QChar c : text) {
        // The Russian letters U+0410 to U+044F are one run mapped onto 0xC0 to 0xFF: U+0410 gives
        // 0xC0 and U+044F gives 0xC0 + 0x3F = 0xFF. The two letters with a diaeresis lie outside
        // that run and get bytes of their own.
        const char16_t u = c.unicode();
        if (u < 0x80)
            out.append(char(u));
        else if (u >= 0x0410 && u <= 0x044F)
            out.append(char(0xC0 + (u - 0x0410)));
        else if (u == 0x0401)
            out.append('\xA8');
        else if (u == 0x0451)
            out.append('\xB8');
        else
            ADD_FAILURE() << "no hand-made byte for U+" << std::hex << int(u);
    }
    return out;
}

// On an open failure this returns a marker text rather than an empty array, so a comparison fails
// showing why, and an empty expectation cannot match by accident.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// One filled row in column order (card address, vacancy name, company, duties, salary, person,
// phone, email). Its phone starts with '+', so the CSV writes it as "'+79001234567".
VacancyRow SampleRow() {
    return {"https://example.ru/vacancy/1/",
            "Водитель",
            "ООО Ромашка",
            "Возить",
            "50 000",
            "Иван",
            "+79001234567",
            "hr@example.ru"};
}

// The name is "results-" followed by year, month, day, hour, minute and second, each zero-padded,
// then ".csv". The third case shows a three-digit year padded to four digits.
TEST(ResultFile, FileName) {
    EXPECT_EQ(ResultFileName(QDateTime(QDate(2024, 3, 5), QTime(7, 8, 9))),
              QStringLiteral("results-20240305070809.csv"));
    EXPECT_EQ(ResultFileName(QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59))),
              QStringLiteral("results-20231231235959.csv"));
    EXPECT_EQ(ResultFileName(QDateTime(QDate(987, 1, 2), QTime(0, 0, 0))),
              QStringLiteral("results-09870102000000.csv"));
}

// The header is eight quoted titles joined by semicolons and ended by CRLF. Checking that the
// first byte is a quote proves that no byte-order mark comes before it.
TEST(ResultFile, HeaderLine) {
    const QByteArray expected =
        Cp1251(QStringLiteral("\"Карточка вакансии\";\"Название вакансии\";\"Название компании\";"
                              "\"Долж. обязанности\";\"Зарплата\";\"ФИО\";\"Телефон\";\"Email\"\r\n"));
    EXPECT_EQ(Bytes(ResultHeaderLine()), Bytes(expected));
    EXPECT_EQ(ResultHeaderLine().front(), '"');
}

// Rules shown by these cases: every field is quoted and its inner quotes doubled; the seventh
// field, the phone, always starts with one apostrophe, even when empty; any other field gets one
// only when its first character is '=', '+', '-', '@', tab, CR or LF. Each code point the code
// page lacks becomes one '?', so the surrogate pair in "a😀b" gives a single '?'.
TEST(ResultFile, RowBytes) {
    const struct {
        const char* name;
        VacancyRow row;
        QByteArray bytes;
    } cases[] = {
        {"ASCII values",
         {"u", "n", "f", "d", "s", "p", "7", "e"},
         "\"u\";\"n\";\"f\";\"d\";\"s\";\"p\";\"'7\";\"e\"\r\n"},
        {"all empty: the phone keeps its apostrophe", {}, "\"\";\"\";\"\";\"\";\"\";\"\";\"'\";\"\"\r\n"},
        {"semicolons and apostrophes stay inside the field",
         {"a;b", "it's", "", "", "", "", "", ";"},
         "\"a;b\";\"it's\";\"\";\"\";\"\";\"\";\"'\";\";\"\r\n"},
        {"quotes are doubled",
         {"say \"hi\"", "\"", "\"x", "", "", "", "1\"2", ""},
         "\"say \"\"hi\"\"\";\"\"\"\";\"\"\"x\";\"\";\"\";\"\";\"'1\"\"2\";\"\"\r\n"},
        {"line breaks inside a value are kept",
         {"", "a\r\nb", "c\nd", "", "", "", "", ""},
         "\"\";\"a\r\nb\";\"c\nd\";\"\";\"\";\"\";\"'\";\"\"\r\n"},
        {"formula starters get an apostrophe",
         {"=HYPERLINK(\"x\")", "+1", "-2", "@SUM(A1)", "\tx", "\ry", "\nz", "=1"},
         "\"'=HYPERLINK(\"\"x\"\")\";\"'+1\";\"'-2\";\"'@SUM(A1)\";\"'\tx\";\"'\ry\";\"'\nz\";\"'=1\"\r\n"},
        {"only the first character counts",
         {" =1", "a=b", "1-2", "x@y", "'=1", "", "", "a+b"},
         "\" =1\";\"a=b\";\"1-2\";\"x@y\";\"'=1\";\"\";\"'\";\"a+b\"\r\n"},
        {"the phone gets one apostrophe, formula starter or not",
         {"", "", "", "", "", "", "+7(900)1", ""},
         "\"\";\"\";\"\";\"\";\"\";\"\";\"'+7(900)1\";\"\"\r\n"},
        {"Cyrillic in Windows-1251",
         {"А", "Яя", "Ёё", "", "", "", "", ""},
         "\"\xC0\";\"\xDF\xFF\";\"\xA8\xB8\";\"\";\"\";\"\";\"'\";\"\"\r\n"},
        {"characters the code page cannot hold",
         {"中文", "a😀b", "", "", "", "", "", "é"},
         "\"??\";\"a?b\";\"\";\"\";\"\";\"\";\"'\";\"?\"\r\n"},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the case name to any failure inside the loop.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Bytes(ResultRowLine(c.row)), Bytes(c.bytes));
    }
}

// Every column but the phone guards against formulas, so a column left out is caught.
TEST(ResultFile, FormulaGuardInEveryTextColumn) {
    // Member pointers in the CSV column order, so index 6 is Phone.
    QString VacancyRow::*const columns[] = {&VacancyRow::CardUrl, &VacancyRow::VacName, &VacancyRow::FirmName,
                                            &VacancyRow::Duty,    &VacancyRow::Salary,  &VacancyRow::FIO,
                                            &VacancyRow::Phone,   &VacancyRow::Site};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        VacancyRow row;
        row.*columns[i] = QStringLiteral("=1");
        // chopped(2) drops the closing CRLF. Splitting on ';' works here only because no value in
        // this case holds a semicolon.
        const QList<QByteArray> fields = ResultRowLine(row).chopped(2).split(';');
        ASSERT_EQ(fields.size(), 8);
        for (int k = 0; k < 8; ++k) {
            // Only the column set to "=1" shows "'=1". The phone column shows a lone apostrophe
            // when it is empty. When i is 6 the phone holds "'=1" with a single apostrophe: the
            // phone prefix and the formula guard do not stack.
            const QByteArray expected = k == i ? "\"'=1\"" : k == 6 ? "\"'\"" : "\"\"";
            EXPECT_EQ(Bytes(fields[k]), Bytes(expected)) << "field " << k;
        }
    }
}

// The exact byte comparison would fail if any of the stale 10000 'x' bytes remained after the new,
// shorter content. The directory listing then checks that no temporary file is left beside the
// result.
TEST(ResultFile, WholeFileByteForByte) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("results-20240101000000.csv"));
    {
        // A longer earlier file of the same name must be replaced, not overwritten in part.
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(10000, 'x'));
    }

    // The quotes in the second row's name must come out doubled, and its empty phone must become a
    // lone apostrophe.
    VacancyRow second{"https://example.ru/v/2", "Повар \"шеф\"", "", "", "", "", "", ""};
    WriteResultFile(path, {SampleRow(), second});

    const QByteArray expected =
        Cp1251(QStringLiteral("\"Карточка вакансии\";\"Название вакансии\";\"Название компании\";"
                              "\"Долж. обязанности\";\"Зарплата\";\"ФИО\";\"Телефон\";\"Email\"\r\n"
                              "\"https://example.ru/vacancy/1/\";\"Водитель\";\"ООО Ромашка\";\"Возить\";\"50 000\";"
                              "\"Иван\";\"'+79001234567\";\"hr@example.ru\"\r\n"
                              "\"https://example.ru/v/2\";\"Повар \"\"шеф\"\"\";\"\";\"\";\"\";\"\";\"'\";\"\"\r\n"));
    EXPECT_EQ(Bytes(ReadAll(path)), Bytes(expected));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
}

// Enough rows to fill the write buffer many times over, with a line crossing each boundary.
TEST(ResultFile, ManyRowsAreWrittenWhole) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("big.csv"));
    QList<VacancyRow> rows;
    QByteArray expected = ResultHeaderLine();
    // Each Duty has i % 97 Cyrillic letters, so line lengths vary from row to row and line ends
    // fall at many different offsets.
    for (int i = 0; i < 5000; ++i) {
        VacancyRow row = SampleRow();
        row.CardUrl += QString::number(i);
        row.Duty = QString(i % 97, QChar(u'Ж'));
        rows.append(row);
        expected += ResultRowLine(row);
    }
    WriteResultFile(path, rows);
    const QByteArray actual = ReadAll(path);
    // Sizes are asserted first, and the contents then compared through EXPECT_TRUE, so a failure
    // does not print two arrays of several hundred kilobytes.
    ASSERT_EQ(actual.size(), expected.size());
    EXPECT_TRUE(actual == expected);
}

TEST(ResultFile, NoRowsGiveTheHeaderOnly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("empty.csv"));
    WriteResultFile(path, {});
    EXPECT_EQ(Bytes(ReadAll(path)), Bytes(ResultHeaderLine()));
}

// Every case must throw EResultFileError. Its message must contain the absolute path in double
// quotes and run more than 25 characters beyond the path, so that it carries a reason. what() must
// give the same text in UTF-8, and nothing may be left at the path afterwards.
TEST(ResultFile, FailureNamesTheFullPathAndLeavesNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString notADirectory = dir.filePath(QStringLiteral("plain-file"));
    {
        QFile file(notADirectory);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QString readOnly = dir.filePath(QStringLiteral("read-only"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("read-only")));
    // Owner read and execute only: the directory can be entered and listed but not written to.
    ASSERT_TRUE(QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::ExeOwner));

    struct Case {
        const char* name;
        QString path;
    };
    QList<Case> cases{
        {"missing directory", dir.filePath(QStringLiteral("missing/results.csv"))},
        {"parent is a file", notADirectory + QStringLiteral("/results.csv")},
        {"relative path into a missing directory", QStringLiteral("no-such-dir-for-steps/results.csv")},
    };
    // Permissions do not stop the superuser.
    if (geteuid() != 0)
        cases.append({"read-only directory", readOnly + QStringLiteral("/results.csv")});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The absolute path is resolved before the call, so the relative case is resolved against
        // the current working directory.
        const QString fullPath = QFileInfo(c.path).absoluteFilePath();
        try {
            WriteResultFile(c.path, {SampleRow()});
            ADD_FAILURE() << "no error for " << c.path.toStdString();
        } catch (const EResultFileError& e) {
            const QString message = e.Message();
            EXPECT_TRUE(message.contains(QLatin1Char('"') + fullPath + QLatin1Char('"'))) << message.toStdString();
            EXPECT_GT(message.size(), fullPath.size() + 25) << "no reason given: " << message.toStdString();
            EXPECT_EQ(QString::fromUtf8(e.what()), message);
        }
        EXPECT_FALSE(QFileInfo::exists(c.path));
    }
    // Hidden entries are listed too, so a dot-named leftover temporary file would also count.
    EXPECT_TRUE(QDir(readOnly).entryList(QDir::Files | QDir::Hidden).isEmpty());
    QFile::setPermissions(readOnly, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace
