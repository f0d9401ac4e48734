/*
 * Draws a flat push button in the palette's colours, turning to fixed blue shades when hovered or
 * pressed while enabled. Qt::WA_Hover makes the button repaint as the mouse enters and leaves, so
 * underMouse() is current when painting.
 */
#include "app/controls/DotNetButton.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

TJvDotNetButton::TJvDotNetButton(QWidget* parent) : QPushButton(parent) {
    setAttribute(Qt::WA_Hover);
}

TJvDotNetButton::TJvDotNetButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setAttribute(Qt::WA_Hover);
}

void TJvDotNetButton::paintEvent(QPaintEvent*) {
    static const QColor kHotFace(193, 210, 238);
    static const QColor kDownFace(152, 181, 226);
    static const QColor kHotBorder(49, 106, 197);

    QPainter p(this);
    // Shrunk by one pixel because drawRect with a one-pixel pen would otherwise draw the right and
    // bottom edges outside the widget.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    const bool enabled = isEnabled();
    const bool down = isDown() || isChecked();
    const bool hot = enabled && underMouse();

    QColor face = palette().color(QPalette::Button);
    QColor border = palette().color(QPalette::Dark);
    // Pressed wins over hover; a disabled button keeps the palette colours even when checked.
    if (down && enabled) {
        face = kDownFace;
        border = kHotBorder;
    } else if (hot) {
        face = kHotFace;
        border = kHotBorder;
    }
    p.fillRect(r, face);
    p.setPen(border);
    p.drawRect(r);

    p.setFont(font());
    p.setPen(palette().color(enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(r, Qt::AlignCenter | Qt::TextShowMnemonic, text());

    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &p, this);
    }
}
