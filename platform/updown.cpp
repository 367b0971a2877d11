#include "platform/updown.h"

#include <QToolButton>

#include <algorithm>

namespace pellitra {

UpDown::UpDown(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
    const auto makeArrow = [this](Qt::ArrowType arrow, int delta) {
        auto* button = new QToolButton(this);
        button->setArrowType(arrow);
        button->setAccessibleName(delta > 0 ? QStringLiteral("Up") : QStringLiteral("Down"));
        button->setFocusPolicy(Qt::NoFocus);
        // Held down, the arrow keeps stepping, one click per step.
        button->setAutoRepeat(true);
        connect(button, &QToolButton::clicked, this, [this, delta] { Step(delta); });
        return button;
    };
    up = makeArrow(Qt::UpArrow, 1);
    down = makeArrow(Qt::DownArrow, -1);
    resize(sizeHint());
}

void UpDown::setMin(int value) {
    min = value;
    max = std::max(max, min);
    position = std::clamp(position, min, max);
}

void UpDown::setMax(int value) {
    max = value;
    min = std::min(min, max);
    position = std::clamp(position, min, max);
}

void UpDown::setPosition(int value) {
    position = std::clamp(value, min, max);
}

void UpDown::Step(int delta) {
    // Widened so that a step past INT_MAX cannot overflow before the clamp.
    position =
        static_cast<int>(std::clamp<long long>(static_cast<long long>(position) + delta, min, max));
    emit clicked();
}

void UpDown::resizeEvent(QResizeEvent*) {
    const int upHeight = height() / 2;
    up->setGeometry(0, 0, width(), upHeight);
    down->setGeometry(0, upHeight, width(), height() - upHeight);
}

} // namespace pellitra
