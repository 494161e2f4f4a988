// The built-in device check against described machines: which ALSA device
// names belong to the on-board codec, per direction, and the card list's text.
#include "platform/BuiltinAudio.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
using builtinaudio::Card;

class BuiltinAudio : public ::testing::Test
{
protected:
    void TearDown() override { builtinaudio::setCardLister ({}); }

    void machine (std::vector<Card> cards)
    {
        builtinaudio::setCardLister ([cards] { return cards; });
    }
};

const Card onBoard{0, "PCH", "HDA-Intel", "HDA Intel PCH", true, true};
const Card onBoardHdmi{1, "HDMI", "HDA-Intel", "HDA Intel HDMI", false, true};
const Card usb{2, "CODEC", "USB-Audio", "USB Audio CODEC", true, true};
} // namespace

TEST_F (BuiltinAudio, AnswersByCardDriverAndDirection)
{
    machine ({onBoard, onBoardHdmi, usb});
    struct Case
    {
        const char* device;
        bool input;
        bool expected;
    };
    const Case cases[] = {
        {"HDA Intel PCH, ALC892 Analog", true, true},
        {"HDA Intel PCH, ALC892 Analog", false, true},
        {"HDA Intel PCH; Front output / input", true, false}, // not "name," nor the exact name
        {"HDA Intel PCH", true, true},
        {"HDA Intel HDMI, HDMI 0", false, true},
        {"HDA Intel HDMI, HDMI 0", true, false}, // no capture streams
        {"USB Audio CODEC, USB Audio", true, false},
        {"USB Audio CODEC, USB Audio", false, false},
        {"system", true, false}, // JACK's device
        {"Unknown card, PCM", false, false},
        {"", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ (builtinaudio::isBuiltIn (c.device, c.input), c.expected)
            << c.device << (c.input ? " in" : " out");
}

TEST_F (BuiltinAudio, SameNameTwiceTheFirstWithStreamsDecides)
{
    auto outputOnly = onBoard;
    outputOnly.capture = false;
    auto externalTwin = usb;
    externalTwin.name = onBoard.name;
    machine ({outputOnly, onBoard});
    EXPECT_TRUE (builtinaudio::isBuiltIn ("HDA Intel PCH, ALC892 Analog", true));

    machine ({outputOnly, externalTwin});
    EXPECT_FALSE (builtinaudio::isBuiltIn ("HDA Intel PCH, ALC892 Analog", true));

    machine ({});
    EXPECT_FALSE (builtinaudio::isBuiltIn ("HDA Intel PCH, ALC892 Analog", false));
}

TEST_F (BuiltinAudio, ParsesTheSystemCardList)
{
    const auto cards = builtinaudio::parseCardList (
        " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
        "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
        " 1 [CODEC          ]: USB-Audio - USB Audio CODEC\n"
        "                      Burr-Brown from TI USB Audio CODEC at usb-0000:00:14.0-2\n");
    ASSERT_EQ (cards.size(), 2u);
    EXPECT_EQ (cards[0].index, 0);
    EXPECT_EQ (cards[0].id, "PCH");
    EXPECT_EQ (cards[0].driver, "HDA-Intel");
    EXPECT_EQ (cards[0].name, "HDA Intel PCH");
    EXPECT_EQ (cards[1].index, 1);
    EXPECT_EQ (cards[1].driver, "USB-Audio");
    EXPECT_EQ (cards[1].name, "USB Audio CODEC");
    EXPECT_TRUE (builtinaudio::parseCardList ("--- no soundcards ---\n").empty());

    // The real machine's list never fails, whatever it holds (a test machine has none).
    for (const auto& card : builtinaudio::readSystemCards())
        EXPECT_GE (card.index, 0);
}
} // namespace kv
