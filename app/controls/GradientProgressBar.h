#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

// A smooth progress bar painted as a horizontal gradient between two colours. Its minimum is always
// 0 and its position never leaves 0..Max, so whatever reads the bar back (its hint, say) never sees a
// position beyond the end.
class TJvGradientProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit TJvGradientProgressBar(QWidget* parent = nullptr);

    int Max() const { return m_max; }
    int Position() const { return m_position; }
    // A maximum below 0 becomes 0; a maximum below the position pulls the position down with it.
    void SetMax(int value);
    // A position below 0 becomes 0, one above the maximum becomes the maximum.
    void SetPosition(int value);

    QColor BarColorFrom() const { return m_from; }
    QColor BarColorTo() const { return m_to; }
    void SetBarColorFrom(const QColor& c);
    void SetBarColorTo(const QColor& c);

    // The hint is shown as a tooltip, and only while ShowHint is on.
    QString Hint() const { return m_hint; }
    void SetHint(const QString& hint) { m_hint = hint; }
    bool ShowHint() const { return m_showHint; }
    void SetShowHint(bool on) { m_showHint = on; }

    QSize sizeHint() const override { return {150, 17}; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    int m_max = 100;
    int m_position = 0;
    QColor m_from{0, 0, 255};
    QColor m_to{255, 255, 255};
    QString m_hint;
    bool m_showHint = false;
};
