#include <gtest/gtest.h>

#include "audio/Tunings.h"

#include <set>
#include <string>

TEST (Tunings, TableShape)
{
    const auto& table = kv::tunings();
    ASSERT_EQ (table.size(), 23u);

    EXPECT_STREQ (table[0].id, "chromatic");
    EXPECT_STREQ (table[0].group, "");
    EXPECT_STREQ (table[0].name, "Chromatic");
    EXPECT_TRUE (table[0].notes.empty());

    EXPECT_STREQ (table[1].id, "g6-standard");
    EXPECT_EQ (table[1].notes, (std::vector<int>{40, 45, 50, 55, 59, 64}));
    EXPECT_STREQ (table[18].id, "b4-standard");
    EXPECT_EQ (table[18].notes, (std::vector<int>{28, 33, 38, 43}));
    EXPECT_STREQ (table[22].id, "b6-standard");
    EXPECT_EQ (table[22].notes, (std::vector<int>{23, 28, 33, 38, 43, 48}));

    std::set<std::string> ids, flats, groupsSeen;
    std::string previousGroup;
    for (size_t row = 0; row < table.size(); ++row)
    {
        const auto& tuning = table[row];
        EXPECT_TRUE (ids.insert (tuning.id).second) << tuning.id;
        if (tuning.flats)
            flats.insert (tuning.id);

        if (row > 0)
        {
            EXPECT_FALSE (tuning.notes.empty()) << tuning.id;
            for (size_t s = 1; s < tuning.notes.size(); ++s)
                EXPECT_LT (tuning.notes[s - 1], tuning.notes[s]) << tuning.id;

            // Each group is one consecutive run of rows.
            if (tuning.group != previousGroup)
            {
                EXPECT_TRUE (groupsSeen.insert (tuning.group).second) << tuning.group;
            }
            previousGroup = tuning.group;
        }
    }

    EXPECT_EQ (flats, (std::set<std::string>{"g6-eb", "bt-c", "b4-eb"}));
    EXPECT_EQ (groupsSeen, (std::set<std::string>{"Guitar 6", "Guitar 7", "Guitar 8", "Baritone", "Bass 4",
                                                  "Bass 5", "Bass 6"}));
}

TEST (Tunings, StoredIdsAndIndices)
{
    EXPECT_EQ (kv::tuningIndexForId ("g6-standard"), 1);
    EXPECT_EQ (kv::tuningIndexForId ("g6-drop-cs"), 5);
    EXPECT_EQ (kv::tuningIndexForId ("b6-standard"), 22);
    EXPECT_EQ (kv::tuningIndexForId ("chromatic"), 0);
    EXPECT_EQ (kv::tuningIndexForId (""), 0);
    EXPECT_EQ (kv::tuningIndexForId ("G6-STANDARD"), 0);
    EXPECT_EQ (kv::tuningIndexForId ("no-such-tuning"), 0);

    EXPECT_EQ (kv::clampTuningIndex (-3), 0);
    EXPECT_EQ (kv::clampTuningIndex (7), 7);
    EXPECT_EQ (kv::clampTuningIndex (23), 22);
}
