#include "team/ConnInfo.h"

#include "team/PgHandles.h"

#include <QRegularExpression>
#include <QStringList>

namespace {

struct TParsed {
    team::TPgConninfoOptions options;
    QString error;
};

TParsed Parse(const QString& conninfo) {
    char* rawError = nullptr;
    TParsed parsed;
    parsed.options.reset(PQconninfoParse(conninfo.toUtf8().constData(), &rawError));
    const team::TPgText error(rawError);
    if (!parsed.options) {
        parsed.error = error ? QString::fromUtf8(error.get()).trimmed() : QString();
        if (parsed.error.isEmpty())
            parsed.error = QStringLiteral("не хватило памяти для разбора строки соединения");
    }
    return parsed;
}

// The secrets a connection string holds: the password as libpq reads it (quotes and URI escapes
// undone). A string libpq cannot read still may name one; then every word after "password=" and a
// URI's user:password part count, so that a message quoting a piece of the string leaks none of it.
QStringList Secrets(const QString& conninfo) {
    QStringList secrets;
    const TParsed parsed = Parse(conninfo);
    if (parsed.options) {
        for (const PQconninfoOption* option = parsed.options.get(); option->keyword; ++option) {
            if (qstrcmp(option->keyword, "password") == 0 && option->val && *option->val)
                secrets.append(QString::fromUtf8(option->val));
        }
        return secrets;
    }
    static const QRegularExpression keyValue(QStringLiteral(R"(password\s*=\s*(.*)$)"),
                                             QRegularExpression::CaseInsensitiveOption |
                                                 QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = keyValue.match(conninfo);
    if (match.hasMatch()) {
        const QString rest = match.captured(1);
        secrets.append(rest.trimmed());
        for (const QString& word : rest.split(QRegularExpression(QStringLiteral(R"([\s'"\\]+)")), Qt::SkipEmptyParts))
            secrets.append(word);
    }
    static const QRegularExpression uri(QStringLiteral(R"(^[a-z]+://[^/@:]*:([^/@]*)@)"),
                                        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch uriMatch = uri.match(conninfo.trimmed());
    if (uriMatch.hasMatch())
        secrets.append(uriMatch.captured(1));
    // An empty "secret" would match everywhere: a string that ends in "password=" names none.
    secrets.removeAll(QString());
    return secrets;
}

} // namespace

std::optional<ETeamError> ConnInfoFailure(const QString& conninfo) {
    const TParsed parsed = Parse(conninfo);
    if (parsed.options)
        return std::nullopt;
    return ETeamError(OneLineWithoutPassword(parsed.error, conninfo));
}

bool ConnInfoHoldsPassword(const QString& conninfo) {
    return !Secrets(conninfo).isEmpty();
}

QString OneLineWithoutPassword(const QString& message, const QString& conninfo) {
    QStringList secrets = Secrets(conninfo);
    // The longest first, so that a word of a password never leaves the rest of it behind.
    std::sort(secrets.begin(), secrets.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });
    QString line = message;
    for (const QString& secret : secrets) {
        line.replace(secret, QStringLiteral("***"));
        line.replace(secret.simplified(), QStringLiteral("***"));
    }
    line = line.simplified();
    for (const QString& secret : secrets)
        line.replace(secret.simplified(), QStringLiteral("***"));
    return line;
}
