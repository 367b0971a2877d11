#include "platform/updown.h"

#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The spin button alone: no window, no server.
TEST(UpDownTest, ClampsSilentlyAndSignalsEveryArrowPress) {
    pellitra::UpDown spin;
    spin.setMin(1);
    spin.setMax(3);
    std::vector<int> clicks; // the position each click reports
    QObject::connect(&spin, &pellitra::UpDown::clicked, [&] { clicks.push_back(spin.Position()); });

    for (const auto& [set, got] : std::vector<std::pair<int, int>>{{2, 2}, {0, 1}, {99, 3}}) {
        spin.setPosition(set);
        EXPECT_EQ(spin.Position(), got) << set;
    }
    EXPECT_TRUE(clicks.empty()) << "setting the position raised a click";

    spin.show();
    QToolButton* up = nullptr;
    QToolButton* down = nullptr;
    for (QToolButton* b : spin.findChildren<QToolButton*>())
        (b->arrowType() == Qt::UpArrow ? up : down) = b;
    ASSERT_TRUE(up && down);
    EXPECT_LT(up->y(), down->y()) << "up above down";
    // At 3 = Max: up stays, then down steps to 2, 1, and stays at Min.
    for (QToolButton* b : {up, down, down, down})
        QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_EQ(clicks, (std::vector<int>{3, 2, 1, 1}));

    spin.setMax(0); // a range shrunk below the position pulls it along
    EXPECT_EQ(spin.Position(), 0);
    EXPECT_EQ(spin.Min(), 0);
}

} // namespace
