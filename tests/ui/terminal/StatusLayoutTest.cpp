// How the status area's fields share its rows, from their widths alone.
#include "ui/terminal/StatusLayout.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace {

using Field = StatusLayout::Field;
using Place = StatusLayout::Place;
using Row = StatusLayout::Row;

constexpr Row Beside = Row::BesideButtons;
constexpr Row Above = Row::Above;
constexpr int Gap = 10;
constexpr int ShortestCut = 30;

struct Expected {
    Row row;
    int x;
    int width;
    std::size_t form;
    bool cut;
};

struct LayoutCase {
    const char* name;
    std::vector<Field> fields;
    int rowWidth;
    int rows;
    std::vector<Expected> places;
};

void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

class Layouts : public testing::TestWithParam<LayoutCase> {};

TEST_P(Layouts, PlaceEveryFieldAsTheRulesSay) {
    const LayoutCase& c = GetParam();
    const std::vector<Place> places = StatusLayout::Arrange(c.fields, c.rowWidth, c.rows, Gap, ShortestCut);
    ASSERT_EQ(places.size(), c.places.size());
    for (std::size_t index = 0; index < places.size(); ++index) {
        SCOPED_TRACE(index);
        const Place& place = places[index];
        const Expected& expected = c.places[index];
        EXPECT_EQ(place.row, expected.row);
        EXPECT_EQ(place.x, expected.x);
        EXPECT_EQ(place.width, expected.width);
        EXPECT_EQ(place.form, expected.form);
        EXPECT_EQ(place.cut, expected.cut);
        // Inside its row, clear of the field before it in the same row.
        EXPECT_LE(place.x + place.width, c.rowWidth);
        if (index > 0 && places[index - 1].row == place.row) {
            EXPECT_GE(place.x, places[index - 1].x + places[index - 1].width + Gap);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Layouts,
    testing::Values(LayoutCase{"NothingToPlace", {}, 600, 2, {}},
                    // All whole in the row beside the buttons; the first field takes the
                    // spare room, the others stand at the right.
                    LayoutCase{
                        "AllFitBesideTheButtons",
                        {{{200, 100}, 3, false}, {{100, 50}, 1, false}, {{150, 120}, 2, true}},
                        600,
                        2,
                        {{Beside, 0, 330, 0, false}, {Beside, 340, 100, 0, false}, {Beside, 450, 150, 0, false}}},
                    // Two rows before any text shortens; the row above holds as few
                    // fields as it can.
                    LayoutCase{"ASecondRowBeforeShortening",
                               {{{400, 100}, 7, false}, {{200, 100}, 3, false}, {{300, 250}, 2, true}},
                               600,
                               2,
                               {{Above, 0, 600, 0, false}, {Beside, 0, 290, 0, false}, {Beside, 300, 300, 0, false}}},
                    // One row alone: the least important field shortens first, the
                    // more important keeps its whole form.
                    LayoutCase{"TheLeastImportantShortensFirst",
                               {{{300, 100}, 5, false}, {{300, 100}, 1, false}},
                               450,
                               1,
                               {{Beside, 0, 340, 0, false}, {Beside, 350, 100, 1, false}}},
                    // Shortening the counters' words (importance 2) came before the run
                    // (7) had to give up what it waits for; once the run fits, the
                    // fields take back what still fits, the most important first: the
                    // message (3) its whole form, the counters not.
                    LayoutCase{"FieldsTakeBackTheLongestFormsThatStillFit",
                               {{{726, 480, 270}, 7, false},
                                {{126, 80}, 4, false},
                                {{172, 96}, 3, false},
                                {{290, 60}, 1, false},
                                {{413, 365}, 2, true}},
                               657,
                               2,
                               {{Above, 0, 521, 1, false},
                                {Above, 531, 126, 0, false},
                                {Beside, 0, 212, 0, false},
                                {Beside, 222, 60, 1, false},
                                {Beside, 292, 365, 1, false}}},
                    // Even the shortest forms do not fit: the fields that may be cut
                    // give room, the least important first, down to the shortest cut;
                    // the one never cut keeps its shortest form.
                    LayoutCase{"CutTheLeastImportantFirstAndNeverTheCounts",
                               {{{500, 400}, 3, false}, {{300, 200}, 1, false}, {{300}, 2, true}},
                               500,
                               1,
                               {{Beside, 0, 150, 1, true}, {Beside, 160, 30, 1, true}, {Beside, 200, 300, 0, false}}},
                    // A message too long for a row has the row above to itself, cut
                    // there; the rest stands whole beside the buttons.
                    LayoutCase{"ALongMessageIsCutInTheRowAbove",
                               {{{900}, 3, false}, {{60}, 1, false}, {{413, 365}, 2, true}},
                               657,
                               2,
                               {{Above, 0, 657, 0, true}, {Beside, 0, 282, 0, false}, {Beside, 292, 365, 1, false}}},
                    // Too narrow for even the count: it is cut last, to the area's
                    // edge, and nothing is drawn outside.
                    LayoutCase{"ARowTooNarrowForTheCount",
                               {{{100}, 1, false}, {{300}, 2, true}},
                               200,
                               1,
                               {{Beside, 0, 30, 0, true}, {Beside, 40, 160, 0, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
