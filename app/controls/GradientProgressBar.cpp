/*
 * Implements the gradient bar's setters, tooltip and painting. Each setter stores its value, keeps
 * the position within 0..Max and asks for a repaint. paintEvent then reads those fields to draw
 * the filled share inside a one-pixel frame.
 */
#include "app/controls/GradientProgressBar.h"

#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QToolTip>

#include <algorithm>

TJvGradientProgressBar::TJvGradientProgressBar(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void TJvGradientProgressBar::SetMax(int value) {
    m_max = std::max(0, value);
    // The position follows a lowered maximum down: position 80 followed by SetMax(50) leaves the
    // position at 50.
    m_position = std::min(m_position, m_max);
    update();
}

void TJvGradientProgressBar::SetPosition(int value) {
    m_position = std::clamp(value, 0, m_max);
    update();
}

void TJvGradientProgressBar::SetBarColorFrom(const QColor& c) {
    m_from = c;
    update();
}

void TJvGradientProgressBar::SetBarColorTo(const QColor& c) {
    m_to = c;
    update();
}

// Every ToolTip event is answered here and returns true, so the base class never shows a tooltip
// of its own; passing rect() keeps the tip up while the mouse stays over the bar.
bool TJvGradientProgressBar::event(QEvent* e) {
    if (e->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(e);
        if (m_showHint && !m_hint.isEmpty())
            QToolTip::showText(help->globalPos(), m_hint, this, rect());
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(e);
}

void TJvGradientProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect frame = rect();
    p.fillRect(frame, palette().color(QPalette::Window));

    const QRect inner = frame.adjusted(1, 1, -1, -1);
    if (m_max > 0 && m_position > 0 && inner.width() > 0) {
        // The 64-bit product keeps width times position from overflowing int. For a 150-pixel bar
        // at 50 of 100, 148 * 50 / 100 gives 74 pixels filled.
        const int filled = int(qint64(inner.width()) * m_position / m_max);
        // The gradient spans the whole bar, so the colour at the tip tells how far the run is.
        QLinearGradient gradient(inner.left(), 0, inner.right() + 1, 0);
        gradient.setColorAt(0.0, m_from);
        gradient.setColorAt(1.0, m_to);
        p.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), gradient);
    }

    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
}
