#pragma once

#include <string_view>

// Where the packet history shows its text. Showing means setting the whole
// text and then scrolling to its end; a clear sets the text without scrolling.
class HistoryPane {
public:
    // How the new text relates to the text set last: Appended when it only
    // extends it (a pane may then add just the tail), Replaced otherwise.
    enum class Change { Appended, Replaced };

    virtual ~HistoryPane() = default;
    virtual void SetText(std::string_view text, Change change) = 0;
    virtual void ScrollToEnd() = 0;
};
