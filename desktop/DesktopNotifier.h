#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <map>

// The notification's urgency hint, as the notification service takes it.
enum class TUrgency : unsigned char { Low = 0, Normal = 1, Critical = 2 };

// One message for the desktop's notification service.
struct TDesktopNotification {
    QString summary;
    QString body;
    // Critical for what needs the user now (a run held up, a file not saved), low for what can wait
    // (a search with nothing new); the rest is normal.
    TUrgency urgency = TUrgency::Normal;
    // What a click on the notification does; offered only where the service shows actions.
    std::function<void()> onDefaultAction;
};

// Sends notifications to org.freedesktop.Notifications. Every call is asynchronous, so a missing, a
// failing or a hanging service never holds up the caller, and nothing of its failure is reported:
// a notification is a courtesy, never a part of the run.
class TDesktopNotifier : public QObject {
    Q_OBJECT
public:
    // Asks the service once what it can show; with the bus not connected it does nothing at all.
    explicit TDesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);

    void Send(const TDesktopNotification& notification);
    // Gives the calls still on their way up to `maxMs` to be delivered, for a program about to end:
    // the bus would drop them with the process. Returns at once when none is pending.
    void Flush(int maxMs);

private slots:
    void ActionInvoked(uint id, const QString& actionKey);
    void NotificationClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    // Known only once the service has answered; until then no action is offered.
    bool m_showsActions = false;
    int m_pending = 0;
    // Ends a Flush once nothing is pending.
    std::function<void()> m_allAnswered;
    // What a click does, by the id the service gave the notification.
    std::map<uint, std::function<void()>> m_defaultActions;
};
