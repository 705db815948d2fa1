#pragma once

#include "core/packetlog/HistoryPane.h"

#include <string>
#include <vector>

// Records every call the history makes on its pane.
class RecordingPane : public HistoryPane {
public:
    void SetText(std::string_view text, Change change) override {
        calls.push_back(change == Change::Appended ? "set+" : "set");
        shownText.assign(text);
    }
    void ScrollToEnd() override { calls.push_back("scroll"); }

    std::vector<std::string> calls;
    std::string shownText;
};
