#pragma once

#include "core/packetlog/HistoryPane.h"

#include <string>
#include <vector>

// Records every call the history makes on its pane. It takes the text at
// every change, as a pane that shows each change at once would, unless told
// to wait (takesText false).
class RecordingPane : public HistoryPane {
public:
    void SetTextSource(TextSource source) override { source_ = std::move(source); }
    void TextChanged(Change change) override {
        calls.push_back(change == Change::Appended ? "set+" : "set");
        if (takesText) {
            TakeText();
        }
    }
    void ScrollToEnd() override { calls.push_back("scroll"); }

    void TakeText() { shownText.assign(source_()); }

    std::vector<std::string> calls;
    std::string shownText;
    bool takesText = true;

private:
    TextSource source_;
};
