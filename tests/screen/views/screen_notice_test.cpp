// The notice of a failed settings save, drawn on the ladder box's bottom
// border under any popup.
#include "screen/views/screen_notice.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "screen/views/render_frame.hpp"
#include "screen_test_kit.hpp"
#include "support/buffer_test_kit.hpp"

namespace bookwatch {
namespace {

const std::string NOTICE = " Settings not saved: HOME is not set ";

Buffer render(const UiMode& mode, std::string_view notice, int width = 80, int height = 12) {
    Buffer buffer = Buffer::empty(Rect{0, 0, width, height});
    render_frame(buffer, buffer.area(), frame_of(), mode, notice);
    return buffer;
}

std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

TEST(ScreenNoticeTest, OnTheLadderBoxBottomBorderAndNowhereElse) {
    const Buffer plain = render(NormalMode{}, "");
    const Buffer noticed = render(NormalMode{}, NOTICE);
    const std::vector<std::string> plain_lines = plain.lines();
    const std::vector<std::string> noticed_lines = noticed.lines();
    const std::vector<std::string> plain_styles = style_rows(plain);
    const std::vector<std::string> noticed_styles = style_rows(noticed);
    for (int y = 0; y < 11; ++y) {
        SCOPED_TRACE(y);
        EXPECT_EQ(noticed_lines[y], plain_lines[y]);
        EXPECT_EQ(noticed_styles[y], plain_styles[y]);
    }
    // On 80 columns the ladder box takes the whole width.
    EXPECT_EQ(plain_lines[11], "└" + repeated("─", 78) + "┘");
    EXPECT_EQ(noticed_lines[11], "└" + NOTICE + repeated("─", 41) + "┘");
    EXPECT_EQ(noticed_styles[11], "g" + std::string(37, 'r') + std::string(42, 'g'));
}

TEST(ScreenNoticeTest, BesideTheRightColumnOnAWideScreen) {
    // 120 columns: a ladder box of 78, the tape box of 42.
    const Buffer noticed = render(NormalMode{}, NOTICE, 120, 12);
    EXPECT_EQ(noticed.lines()[11],
              "└" + NOTICE + repeated("─", 39) + "┘└" + repeated("─", 40) + "┘");
}

TEST(ScreenNoticeTest, CutBeforeTheCornerOnTheNarrowestScreen) {
    const std::string long_notice =
        " Settings not saved: cannot replace the settings file: Read-only file system ";
    const Buffer noticed = render(NormalMode{}, long_notice, 64, 12);
    EXPECT_EQ(noticed.lines()[11], "└" + long_notice.substr(0, 62) + "┘");
    EXPECT_EQ(style_rows(noticed)[11], "g" + std::string(62, 'r') + "g");
}

TEST(ScreenNoticeTest, APopupCoversIt) {
    // The help popup on 80 × 12 runs down to the bottom row, columns 22-57.
    const Buffer plain = render(HelpMode{}, "");
    const Buffer noticed = render(HelpMode{}, NOTICE);
    EXPECT_EQ(row_text(noticed, 11, 22, 58), row_text(plain, 11, 22, 58));
    EXPECT_EQ(row_text(noticed, 11, 0, 22), "└ Settings not saved: ");
}

// A terminal too small for the main screen shows only the line that says
// so: the notice would cover it.
TEST(ScreenNoticeTest, NotDrawnOnATooSmallScreen) {
    for (const Rect size : {Rect{0, 0, 63, 12}, Rect{0, 0, 80, 11}, Rect{0, 0, 40, 6}}) {
        SCOPED_TRACE(testing::Message() << size.width << "x" << size.height);
        EXPECT_EQ(render(NormalMode{}, NOTICE, size.width, size.height),
                  render(NormalMode{}, "", size.width, size.height));
    }
}

}  // namespace
}  // namespace bookwatch
