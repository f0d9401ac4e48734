#pragma once

#include <QPushButton>

// A push button with the flat look of the .NET toolkits: a plain face that lights up in blue under
// the mouse and darkens while pressed.
class TJvDotNetButton : public QPushButton {
    Q_OBJECT
public:
    explicit TJvDotNetButton(QWidget* parent = nullptr);
    explicit TJvDotNetButton(const QString& caption, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* e) override;
};
