#pragma once

// A session bus of the test's own: a dbus-daemon on a private socket, with nothing on it that the
// test does not start, and a recorder that plays the desktop's notification service and writes down
// every notification and every taskbar signal it sees (notification_recorder). Header-only, so that
// the window's and the command line's tests take it without one more library.
#include "support/TestWait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testsupport {

class TPrivateSessionBus {
public:
    // Starts the bus; Address() stays empty when it cannot (no dbus-daemon here: the test's
    // REQUIRE_TOOL("dbus-daemon", "dbus-daemon") says so).
    TPrivateSessionBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_dir.isValid())
            return;
        // No service directories: nothing the machine has installed is ever started on this bus.
        const QString config = m_dir.filePath(QStringLiteral("session.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                  " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                                  "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                                  "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                  "</busconfig>\n")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        m_daemon.start(daemon, {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                                QStringLiteral("--nofork")});
        if (!m_daemon.waitForStarted(int(ScaledMs(10000))))
            return;
        QByteArray printed;
        WaitUntil(
            [&] {
                printed += m_daemon.readAllStandardOutput();
                return printed.contains('\n') || m_daemon.state() == QProcess::NotRunning;
            },
            10000);
        if (printed.contains('\n'))
            m_address = QString::fromUtf8(printed.left(printed.indexOf('\n')).trimmed());
    }
    ~TPrivateSessionBus() {
        StopRecorder();
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000))
                m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
    TPrivateSessionBus(const TPrivateSessionBus&) = delete;
    TPrivateSessionBus& operator=(const TPrivateSessionBus&) = delete;

    // What DBUS_SESSION_BUS_ADDRESS says for this bus.
    QString Address() const { return m_address; }

    // Starts the recorder with its options (--no-actions, --invoke-default, --no-service); true once it
    // owns its name and listens.
    bool StartRecorder(const QStringList& options = {}) {
        StopRecorder();
        m_recorder = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        m_recorder->setProcessEnvironment(env);
        m_recorder->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_recorder->start(QStringLiteral(VELMORA_NOTIFICATION_RECORDER), options);
        if (!m_recorder->waitForStarted(int(ScaledMs(10000))))
            return false;
        m_pending.clear();
        m_records.clear();
        m_ready = false;
        return WaitUntil([this] { return Read(), m_ready; }, 10000);
    }

    // Every record so far, in order: {"call": "GetCapabilities"}, {"call": "Notify", ...} and
    // {"signal": "Update", ...}.
    QList<QJsonObject> Records() {
        Read();
        return m_records;
    }
    QList<QJsonObject> Calls(const QString& member) {
        QList<QJsonObject> found;
        for (const QJsonObject& record : Records())
            if (record.value(QStringLiteral("call")).toString() == member)
                found.append(record);
        return found;
    }
    QList<QJsonObject> Updates() {
        QList<QJsonObject> found;
        for (const QJsonObject& record : Records())
            if (record.value(QStringLiteral("signal")).toString() == QStringLiteral("Update"))
                found.append(record);
        return found;
    }
    // Each taskbar signal's properties as one short text, e.g. "0.5 shown" or "hidden urgent".
    QStringList UpdateTexts() {
        QStringList texts;
        for (const QJsonObject& update : Updates()) {
            const QJsonObject p = update.value(QStringLiteral("properties")).toObject();
            QString text =
                p.value(QStringLiteral("progress-visible")).toBool()
                    ? QString::number(p.value(QStringLiteral("progress")).toDouble()) + QStringLiteral(" shown")
                    : QStringLiteral("hidden");
            if (p.value(QStringLiteral("urgent")).toBool())
                text += QStringLiteral(" urgent");
            texts.append(text);
        }
        return texts;
    }

    void StopRecorder() {
        if (!m_recorder)
            return;
        m_recorder->kill();
        m_recorder->waitForFinished(5000);
        m_recorder.reset();
    }

private:
    void Read() {
        if (!m_recorder)
            return;
        m_pending += m_recorder->readAllStandardOutput();
        qsizetype end;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line == "READY")
                m_ready = true;
            else
                m_records.append(QJsonDocument::fromJson(line).object());
        }
    }

    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    std::unique_ptr<QProcess> m_recorder;
    QByteArray m_pending;
    QList<QJsonObject> m_records;
    bool m_ready = false;
};

} // namespace testsupport
