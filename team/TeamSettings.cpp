#include "team/TeamSettings.h"

#include "platform/FileLocations.h"
#include "team/TeamSearches.h"

#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTextStream>

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace {

// QSettings writes a value that needs it in double quotes, with \" and \\ inside.
QString Unquoted(const QString& value) {
    if (value.size() < 2 || !value.startsWith(u'"') || !value.endsWith(u'"'))
        return value;
    const QString inner = value.mid(1, value.size() - 2);
    QString plain;
    plain.reserve(inner.size());
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner.at(i) == u'\\' && i + 1 < inner.size() && (inner.at(i + 1) == u'"' || inner.at(i + 1) == u'\\'))
            ++i;
        plain.append(inner.at(i));
    }
    return plain;
}

// The value of `key` in the settings file's group [team]; empty when the file or the key is missing.
QString TeamSetting(const QString& key) {
    QFile file(SettingsFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Read by hand: QSettings would split a connection string at its commas into a list.
    QTextStream in(&file);
    in.setEncoding(QStringConverter::Utf8);
    bool inTeam = false;
    QString value;
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(u'[')) {
            inTeam = line == QStringLiteral("[team]");
            continue;
        }
        if (!inTeam)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0 || line.left(equals).trimmed() != key)
            continue;
        value = Unquoted(line.mid(equals + 1).trimmed());
    }
    return value;
}

} // namespace

QString TeamDatabaseSetting() {
    return TeamSetting(QStringLiteral("team_database"));
}

bool TeamSharedPaceSetting() {
    // QSettings writes a boolean as "true" or "false"; a hand-edited file may say it otherwise.
    const QString value = TeamSetting(QStringLiteral("shared_pace")).toLower();
    return !(value == QStringLiteral("false") || value == QStringLiteral("0") || value == QStringLiteral("no") ||
             value == QStringLiteral("off"));
}

int TeamFullEveryDaysSetting() {
    bool number = false;
    const int days = TeamSetting(QStringLiteral("full_every_days")).toInt(&number);
    return number && days >= 0 ? days : TTeamSearches::kFullEveryDays;
}

QString TeamUserName() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty()) {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd entry{};
        passwd* found = nullptr;
        if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found)
            user = QString::fromLocal8Bit(found->pw_name);
        else
            user = QString::number(geteuid());
    }
    return user + u'@' + QSysInfo::machineHostName();
}

QStringList TeamSiteHosts() {
    QStringList hosts{QStringLiteral("www.velmora.ru")};
    static const QRegularExpression kSeparators(QStringLiteral("[,\\s]+"));
    for (const QString& host : TeamSetting(QStringLiteral("hosts")).split(kSeparators, Qt::SkipEmptyParts))
        hosts.append(host.toLower());
    return hosts;
}
