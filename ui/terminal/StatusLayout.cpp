/*
 * Chooses a form for each status field and gives it a place in one or two rows. Arrange starts
 * with every field whole and shortens one step at a time, asking Split after each step whether the
 * fields fit. Once they fit, Lengthen gives back what room allows and Placed turns widths into
 * positions; if no shorter form is left, Cut trims widths instead. The chosen forms in forms_ are
 * the state these steps share, so Widths and Split answer for whatever it holds at that moment.
 */
#include "ui/terminal/StatusLayout.h"

#include <algorithm>
#include <numeric>
#include <optional>

namespace {

using Field = StatusLayout::Field;

// A form index past the last one counts as the last, and a field without any forms takes no width.
int FormWidth(const Field& field, std::size_t form) {
    return field.formWidths.empty() ? 0 : field.formWidths.at(std::min(form, field.formWidths.size() - 1));
}

// A field without forms gives 0, the index it starts at, so NextToShorten passes over it.
std::size_t ShortestForm(const Field& field) {
    return field.formWidths.empty() ? 0 : field.formWidths.size() - 1;
}

class Arrangement {
public:
    Arrangement(std::span<const Field> fields, int rowWidth, int rows, int gap)
        : fields_(fields), rowWidth_(rowWidth), rows_(rows), gap_(gap), forms_(fields.size(), 0) {}

    std::vector<std::size_t>& forms() { return forms_; }

    std::vector<int> Widths() const {
        std::vector<int> widths;
        widths.reserve(fields_.size());
        for (std::size_t index = 0; index < fields_.size(); ++index) {
            widths.push_back(FormWidth(fields_[index], forms_[index]));
        }
        return widths;
    }

    // The room for the fields from begin up to but not including end, with a gap between
    // neighbours only. The early return also keeps the unsigned end - begin - 1 from wrapping on
    // an empty row.
    int Needs(const std::vector<int>& widths, std::size_t begin, std::size_t end) const {
        if (begin >= end) {
            return 0;
        }
        return std::accumulate(widths.begin() + static_cast<std::ptrdiff_t>(begin),
                               widths.begin() + static_cast<std::ptrdiff_t>(end), 0) +
               gap_ * static_cast<int>(end - begin - 1);
    }

    // Where the upper row ends, at the forms chosen: 0 when all stand beside
    // the buttons; nothing when they do not fit. The row above holds as few
    // fields as it can, so that the row beside the buttons stays full.
    std::optional<std::size_t> Split() const {
        const std::vector<int> widths = Widths();
        const std::size_t count = widths.size();
        if (Needs(widths, 0, count) <= rowWidth_) {
            return 0;
        }
        if (rows_ < 2) {
            return std::nullopt;
        }
        // Widths 40, 30 and 50 with a gap of 10 need 140 in a row of 100. A split of 1 leaves 40
        // above and 30 + 10 + 50 = 90 below, so the search ends there.
        for (std::size_t split = 1; split < count; ++split) {
            if (Needs(widths, 0, split) <= rowWidth_ && Needs(widths, split, count) <= rowWidth_) {
                return split;
            }
        }
        return std::nullopt;
    }

    // The least important field that has a shorter form left; of two alike,
    // the one further right.
    std::optional<std::size_t> NextToShorten() const {
        std::optional<std::size_t> chosen;
        for (std::size_t index = 0; index < fields_.size(); ++index) {
            if (forms_[index] >= ShortestForm(fields_[index])) {
                continue;
            }
            if (!chosen || fields_[index].importance <= fields_[*chosen].importance) {
                chosen = index;
            }
        }
        return chosen;
    }

    // Every field, the most important first, takes back the longest form
    // that lets all fit.
    void Lengthen() {
        // Expects forms that already fit. Shortening a field can free more room than was missing,
        // and this pass hands the surplus back.
        std::vector<std::size_t> order(fields_.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [this](std::size_t left, std::size_t right) {
            return fields_[left].importance > fields_[right].importance;
        });
        for (const std::size_t index : order) {
            while (forms_[index] > 0) {
                --forms_[index];
                if (!Split()) {
                    // The step that broke the fit is undone, so the forms fit again before the
                    // next field is tried.
                    ++forms_[index];
                    break;
                }
            }
        }
    }

    std::vector<StatusLayout::Place> Placed(const std::vector<int>& widths, std::size_t split,
                                            const std::vector<bool>& cut) const {
        std::vector<StatusLayout::Place> places(fields_.size());
        const auto placeRow = [&](std::size_t begin, std::size_t end, StatusLayout::Row row) {
            // The first field takes the spare room, which pushes the others against the right
            // edge. In a row of 100 with a gap of 10, widths 30 and 20 leave 40 spare: the first
            // gets 70, the second stands at 80 and ends at 100.
            const int spare = std::max(0, rowWidth_ - Needs(widths, begin, end));
            int x = 0;
            for (std::size_t index = begin; index < end; ++index) {
                const int wanted = widths[index] + (index == begin ? spare : 0);
                // In a row still too wide, x can pass the right edge; such fields get width 0 at
                // the edge and count as cut.
                const int room = std::max(0, rowWidth_ - x);
                StatusLayout::Place& place = places[index];
                place.row = row;
                place.x = std::min(x, rowWidth_);
                place.width = std::min(wanted, room);
                place.form = forms_[index];
                place.cut = cut[index] || place.width < widths[index];
                x += place.width + gap_;
            }
        };
        placeRow(0, split, StatusLayout::Row::Above);
        placeRow(split, fields_.size(), StatusLayout::Row::BesideButtons);
        return places;
    }

    // Every field at its shortest and still too wide: the row above takes
    // the leading fields that fit there (at least one), and in each row the
    // least important fields give room, down to shortestCut, until it fits.
    std::vector<StatusLayout::Place> Cut(int shortestCut) {
        for (std::size_t index = 0; index < fields_.size(); ++index) {
            forms_[index] = ShortestForm(fields_[index]);
        }
        std::vector<int> widths = Widths();
        const std::size_t count = widths.size();
        std::size_t split = 0;
        if (rows_ >= 2 && count >= 2) {
            split = 1;
            // Stops while at least one field is left for the row beside the buttons.
            while (split + 1 < count && Needs(widths, 0, split + 1) <= rowWidth_) {
                ++split;
            }
        }
        std::vector<bool> cut(count, false);
        const auto fitRow = [&](std::size_t begin, std::size_t end) {
            std::vector<std::size_t> order(end - begin);
            std::iota(order.begin(), order.end(), begin);
            // Those that may be cut first, then by importance, the least
            // first.
            std::stable_sort(order.begin(), order.end(), [this](std::size_t left, std::size_t right) {
                if (fields_[left].neverCut != fields_[right].neverCut) {
                    return !fields_[left].neverCut;
                }
                return fields_[left].importance < fields_[right].importance;
            });
            for (const std::size_t index : order) {
                const int over = Needs(widths, begin, end) - rowWidth_;
                if (over <= 0) {
                    break;
                }
                // With widths 60 and 70, a gap of 10, a row of 100 and shortestCut 20, the row is
                // 40 over. If the 70 matters less it gives min(40, 50) = 40 and keeps 30. A field
                // already narrower than shortestCut yields a negative number and is left alone.
                const int given = std::min(over, widths[index] - shortestCut);
                if (given > 0) {
                    widths[index] -= given;
                    cut[index] = true;
                }
            }
        };
        fitRow(0, split);
        fitRow(split, count);
        return Placed(widths, split, cut);
    }

private:
    // A view of the caller's fields, which must outlive this object.
    std::span<const Field> fields_;
    int rowWidth_;
    int rows_;
    int gap_;
    // One index per field, in the order of fields_; 0 is the whole form.
    std::vector<std::size_t> forms_;
};

}  // namespace

std::vector<StatusLayout::Place> StatusLayout::Arrange(std::span<const Field> fields, int rowWidth, int rows, int gap,
                                                       int shortestCut) {
    // A negative row width counts as 0, so an empty list of fields still fits and yields no
    // places.
    Arrangement arrangement(fields, std::max(0, rowWidth), rows, gap);
    while (!arrangement.Split()) {
        const auto shorten = arrangement.NextToShorten();
        if (!shorten) {
            return arrangement.Cut(shortestCut);
        }
        // Each pass moves one field one form on, and NextToShorten offers only fields with a form
        // left, so the loop ends.
        ++arrangement.forms()[*shorten];
    }
    arrangement.Lengthen();
    // Split has a value here, because the loop ended on a fit and Lengthen keeps it.
    return arrangement.Placed(arrangement.Widths(), *arrangement.Split(), std::vector<bool>(fields.size(), false));
}
