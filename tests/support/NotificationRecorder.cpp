// A stand-in for the desktop on a test's private session bus: owns org.freedesktop.Notifications,
// answers GetCapabilities and Notify as a notification server does, and writes every call it gets and
// every LauncherEntry Update signal on the bus to standard output, one JSON object a line, in the
// order they came. "READY" comes first, once the name is owned and the match rule is in place.
//
//   notification_recorder [--no-actions] [--invoke-default] [--no-service]
//     --no-actions      the capabilities leave out "actions"
//     --invoke-default  answers each notification with its default action, as a click on it would
//     --no-service      owns no name: only the taskbar signals are recorded
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>

namespace {

QJsonObject ToJson(const QVariantMap& map) {
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it) {
        // A byte (the urgency) would otherwise come out as a one-character string.
        if (it.value().typeId() == QMetaType::UChar)
            object.insert(it.key(), int(it.value().value<uchar>()));
        else
            object.insert(it.key(), QJsonValue::fromVariant(it.value()));
    }
    return object;
}

void Print(const QJsonObject& record) {
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
    std::fflush(stdout);
}

} // namespace

class TNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    TNotificationServer(QDBusConnection bus, bool actions, bool invokeDefault)
        : m_bus(bus), m_actions(actions), m_invokeDefault(invokeDefault) {}

public slots:
    QStringList GetCapabilities() {
        Print({{QStringLiteral("call"), QStringLiteral("GetCapabilities")}});
        QStringList capabilities{QStringLiteral("body")};
        if (m_actions)
            capabilities << QStringLiteral("actions");
        return capabilities;
    }

    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
        const uint id = ++m_lastId;
        Print({{QStringLiteral("call"), QStringLiteral("Notify")},
               {QStringLiteral("app_name"), appName},
               {QStringLiteral("replaces_id"), int(replacesId)},
               {QStringLiteral("app_icon"), appIcon},
               {QStringLiteral("summary"), summary},
               {QStringLiteral("body"), body},
               {QStringLiteral("actions"), QJsonArray::fromStringList(actions)},
               {QStringLiteral("hints"), ToJson(hints)},
               {QStringLiteral("expire_timeout"), expireTimeout},
               {QStringLiteral("id"), int(id)}});
        if (m_invokeDefault && actions.contains(QStringLiteral("default"))) {
            QDBusMessage invoked = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                              QStringLiteral("org.freedesktop.Notifications"),
                                                              QStringLiteral("ActionInvoked"));
            invoked << id << QStringLiteral("default");
            // A click comes after the notification is shown, that is after this call's answer.
            QTimer::singleShot(100, this, [this, invoked] { m_bus.send(invoked); });
        }
        return id;
    }

    void Update(const QString& appUri, const QVariantMap& properties, const QDBusMessage& message) {
        Print({{QStringLiteral("signal"), QStringLiteral("Update")},
               {QStringLiteral("path"), message.path()},
               {QStringLiteral("app_uri"), appUri},
               {QStringLiteral("properties"), ToJson(properties)}});
    }

private:
    QDBusConnection m_bus;
    bool m_actions;
    bool m_invokeDefault;
    uint m_lastId = 0;
};

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        std::fprintf(stderr, "notification_recorder: no session bus\n");
        return 2;
    }
    TNotificationServer server(bus, !args.contains(QStringLiteral("--no-actions")),
                               args.contains(QStringLiteral("--invoke-default")));
    if (!bus.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                     QStringLiteral("Update"), &server, SLOT(Update(QString, QVariantMap, QDBusMessage)))) {
        std::fprintf(stderr, "notification_recorder: cannot listen for LauncherEntry\n");
        return 2;
    }
    if (!args.contains(QStringLiteral("--no-service"))) {
        if (!bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                QDBusConnection::ExportAllSlots) ||
            !bus.registerService(QStringLiteral("org.freedesktop.Notifications"))) {
            std::fprintf(stderr, "notification_recorder: cannot own org.freedesktop.Notifications\n");
            return 2;
        }
    }
    std::fputs("READY\n", stdout);
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "NotificationRecorder.moc"
