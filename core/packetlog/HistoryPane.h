#pragma once

#include <functional>
#include <string_view>

// Where the packet history shows its text. The history tells the pane that
// its text changed, and the pane takes the text when it shows it: text that
// is replaced before anyone sees it is never made. Showing means a change
// and then scrolling to the end; a clear is a change without scrolling.
class HistoryPane {
public:
    // How the text changed since it last changed: Appended when it only grew
    // at its end (a pane may then take just the tail), Replaced otherwise.
    enum class Change { Appended, Replaced };
    // Gives the whole text as it is now; the view stays valid until the text
    // next changes.
    using TextSource = std::function<std::string_view()>;

    virtual ~HistoryPane() = default;
    virtual void SetTextSource(TextSource source) = 0;
    virtual void TextChanged(Change change) = 0;
    virtual void ScrollToEnd() = 0;
};
