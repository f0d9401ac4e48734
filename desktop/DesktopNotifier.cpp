/*
 * Sends freedesktop notifications without waiting on the service, except inside Flush. The
 * constructor subscribes to the service's ActionInvoked and NotificationClosed signals and asks
 * for its capabilities. Send issues Notify asynchronously and counts it in m_pending. When the
 * reply brings an id, Send files the click action under that id; ActionInvoked runs it and
 * NotificationClosed drops it. Flush runs a local event loop until the pending count falls to zero
 * or its time runs out.
 */
#include "desktop/DesktopNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEventLoop>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

// Long enough for a busy desktop, short enough that no answer keeps a callback around for long.
constexpr int kCallTimeoutMs = 10000;

} // namespace

TDesktopNotifier::TDesktopNotifier(const QDBusConnection& bus, QObject* parent) : QObject(parent), m_bus(bus) {
    if (!m_bus.isConnected())
        return;
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(ActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(NotificationClosed(uint, uint)));
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // The watcher is parented to this object and deleted once it has answered. An error or a
    // timeout leaves m_showsActions false, so no action is ever offered.
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(ask, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QStringList> reply = *call;
        if (reply.isValid())
            m_showsActions = reply.value().contains(QStringLiteral("actions"));
        call->deleteLater();
    });
}

void TDesktopNotifier::Send(const TDesktopNotification& notification) {
    if (!m_bus.isConnected())
        return;
    // An action goes out only when the service has listed "actions" and the caller gave a
    // callback.
    const bool withAction = m_showsActions && notification.onDefaultAction;
    QStringList actions;
    if (withAction)
        actions << QStringLiteral("default") << QStringLiteral("Открыть");
    QVariantMap hints;
    // Ties the notification to the program's menu entry: its name and icon, and its settings.
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("ParserVelmora"));
    // Sent as a byte, the type the notification specification gives the urgency hint.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(uchar(notification.urgency)));

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    // Replaces-id 0 asks for a new notification, and the timeout of -1 leaves expiry to the
    // server.
    call << QStringLiteral("Парсер Velmora") << uint(0) << QStringLiteral("parservelmora") << notification.summary
         << notification.body << actions << hints << int(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    ++m_pending;
    const std::function<void()> onDefault = withAction ? notification.onDefaultAction : std::function<void()>();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, onDefault](QDBusPendingCallWatcher* pending) {
        // Decremented on every reply, including failures and timeouts, so a broken service cannot
        // hold a Flush past its replies. Example: Flush(2000) with two calls pending returns after
        // the second reply, or after 2 s.
        if (--m_pending == 0 && m_allAnswered)
            m_allAnswered();
        const QDBusPendingReply<uint> reply = *pending;
        // Only a valid reply gives an id to file the action under.
        if (reply.isValid() && onDefault)
            m_defaultActions[reply.value()] = onDefault;
        pending->deleteLater();
    });
}

void TDesktopNotifier::Flush(int maxMs) {
    if (m_pending == 0)
        return;
    QEventLoop loop;
    QTimer::singleShot(maxMs, &loop, &QEventLoop::quit);
    // Captures the local loop by reference. It is cleared right after exec, so a later reply never
    // reaches a loop that is gone.
    m_allAnswered = [&loop] { loop.quit(); };
    loop.exec();
    m_allAnswered = nullptr;
}

void TDesktopNotifier::ActionInvoked(uint id, const QString& actionKey) {
    const auto it = m_defaultActions.find(id);
    if (it == m_defaultActions.end() || actionKey != QStringLiteral("default"))
        return;
    // Taken out first: the action may well close the notification, and with it this entry.
    const std::function<void()> action = it->second;
    action();
}

void TDesktopNotifier::NotificationClosed(uint id, uint) {
    // Dropped whatever the reason, so a click after closing finds nothing.
    m_defaultActions.erase(id);
}
