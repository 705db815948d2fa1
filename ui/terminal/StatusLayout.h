#pragma once

#include <cstddef>
#include <span>
#include <vector>

// How the facts of the terminal's status area share its room: one row
// beside the window's buttons and, when that row does not hold them, a
// second one above it. Widths in, places out, so that every case can be
// tried without a widget.
//
// Fields keep the order they stand in: left to right, the upper row first.
// Where all fit whole they show whole. Where they do not, the least
// important field takes its next shorter form, one step at a time, until
// all fit; then every field takes back the longest form that still lets all
// fit, the most important first. Only when every field is at its shortest
// are fields cut, the least important first, down to a few characters; a
// field that is never cut gives room only once nothing else can.
class StatusLayout {
public:
    struct Field {
        // The room each of its forms needs, the whole form first.
        std::vector<int> formWidths;
        // Higher matters more: it is shortened and cut later.
        int importance = 0;
        bool neverCut = false;
    };

    enum class Row { BesideButtons, Above };

    struct Place {
        Row row = Row::BesideButtons;
        int x = 0;
        int width = 0;
        // The form it was given room for. The first field of a row takes the
        // row's spare room too, and may show a longer form in it.
        std::size_t form = 0;
        // Its shortest form does not fit: it shows cut short.
        bool cut = false;
    };

    // rows is 1 or 2; gap is the room between two fields of a row; a cut
    // field keeps at least shortestCut.
    static std::vector<Place> Arrange(std::span<const Field> fields, int rowWidth, int rows, int gap, int shortestCut);
};
