#pragma once

#include <QWidget>

class QToolButton;

namespace pellitra {

// A spin button without a buddy: two stacked arrow buttons that step a
// position within Min..Max by one. Setting the position from code clamps it
// and emits nothing; every arrow press emits clicked() once the position has
// been stepped, also when it already stood at the end of the range.
class UpDown : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int Min READ Min WRITE setMin)
    Q_PROPERTY(int Max READ Max WRITE setMax)
    Q_PROPERTY(int Position READ Position WRITE setPosition)
public:
    explicit UpDown(QWidget* parent = nullptr);

    int Min() const { return min; }
    int Max() const { return max; }
    int Position() const { return position; }
    void setMin(int value);
    void setMax(int value);
    void setPosition(int value);

    QSize sizeHint() const override { return {16, 23}; }

signals:
    void clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void Step(int delta);

    int min = 0;
    int max = 100;
    int position = 0;
    // Owned by the widget.
    QToolButton* up = nullptr;
    QToolButton* down = nullptr;
};

} // namespace pellitra
