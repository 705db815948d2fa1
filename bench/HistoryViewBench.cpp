// The history view alone, on the offscreen platform: a whole history text
// replaced and painted, one record's rendering appended and painted, and a
// paint with nothing changed. The text is what the packet log shows for
// 1400-byte datagrams in "Hex-Ascii with Packet Boundary": a start line, 88
// hex lines of 67 characters, an end line, each ended by CR LF.
#include "core/base/HexDigits.h"
#include "ui/historyview/HistoryView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QScrollBar>

#include <string>

namespace {

// Room of the history text besides its terminating zero.
constexpr std::size_t TextCapacity = 199999;
constexpr int DatagramLength = 1400;
constexpr int BytesPerHexLine = 16;

// One record's rendering: the payload bytes are counted up from seed.
std::string Record(int seed) {
    std::string text = "---Start of Rx Packet IP=10.0.0.7 Local Port = 1000 Remote Port= 5000-----\r\n";
    for (int offset = 0; offset < DatagramLength; offset += BytesPerHexLine) {
        std::string hex;
        std::string ascii;
        for (int index = 0; index < BytesPerHexLine; ++index) {
            if (offset + index < DatagramLength) {
                const int byte = (seed + offset + index) & 0xFF;
                hex += HexDigit(static_cast<std::uint8_t>(byte >> 4));
                hex += HexDigit(static_cast<std::uint8_t>(byte));
                hex += ' ';
                ascii += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '.';
            } else {
                hex += "   ";
                ascii += ' ';
            }
        }
        text += hex + ":" + ascii + "\r\n";
    }
    text += "----End of Rx  Packet IP=10.0.0.7 Local Port = 1000 Remote Port= 5000-----\r\n";
    return text;
}

// As many records as the history text holds, as it stands just before a
// rebuild: the longest text the view is given.
std::string FullText(int seed) {
    std::string text;
    for (int record = 0;; ++record) {
        const std::string next = Record(seed + record);
        if (text.size() + next.size() > TextCapacity) {
            return text;
        }
        text += next;
    }
}

// A view shown on the offscreen platform, its size from the benchmark's
// arguments.
class ShownView {
public:
    explicit ShownView(const benchmark::State& state) {
        view.resize(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        view.show();
        QApplication::processEvents();
    }
    HistoryView view;
};

// The terminal window's history pane (480 x 140 dialog units, about 840 x
// 260 pixels) and a larger one, as when the window is maximised.
void PaneSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgNames({"width", "height"})->Args({840, 260})->Args({1600, 1000});
}

// A rebuild: the whole text replaced and scrolled to its end, painted or
// not. Two texts take turns so that every round changes what is shown.
void BM_ReplaceFullText(benchmark::State& state, bool paint) {
    ShownView shown(state);
    const std::string texts[] = {FullText(0), FullText(7)};
    int turn = 0;
    for (auto _ : state) {
        shown.view.SetText(texts[turn], HistoryPane::Change::Replaced);
        shown.view.ScrollToEnd();
        shown.view.Flush();
        if (paint) {
            shown.view.viewport()->repaint();
        }
        turn ^= 1;
    }
    state.counters["characters"] = static_cast<double>(texts[0].size());
    state.counters["lines"] = shown.view.model().lineCount();
}
BENCHMARK_CAPTURE(BM_ReplaceFullText, AndPaint, true)->Apply(PaneSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReplaceFullText, Only, false)->Apply(PaneSizes)->Unit(benchmark::kMicrosecond);

// One record's rendering (about 6 KB) appended and scrolled to, painted or
// not.
void BM_AppendRecord(benchmark::State& state, bool paint) {
    ShownView shown(state);
    const std::string record = Record(3);
    std::string text;
    for (auto _ : state) {
        if (text.size() + record.size() > TextCapacity) {
            state.PauseTiming();
            text.clear();
            shown.view.SetText(text, HistoryPane::Change::Replaced);
            shown.view.Flush();
            state.ResumeTiming();
        }
        text += record;
        shown.view.SetText(text, HistoryPane::Change::Appended);
        shown.view.ScrollToEnd();
        shown.view.Flush();
        if (paint) {
            shown.view.viewport()->repaint();
        }
    }
    state.counters["characters"] = static_cast<double>(record.size());
}
BENCHMARK_CAPTURE(BM_AppendRecord, AndPaint, true)->Apply(PaneSizes)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_AppendRecord, Only, false)->Apply(PaneSizes)->Unit(benchmark::kMicrosecond);

// A paint of the full view with nothing changed: the cost of a frame.
void BM_Paint(benchmark::State& state) {
    ShownView shown(state);
    shown.view.SetText(FullText(0), HistoryPane::Change::Replaced);
    shown.view.ScrollToEnd();
    shown.view.Flush();
    for (auto _ : state) {
        shown.view.viewport()->repaint();
    }
}
BENCHMARK(BM_Paint)->Apply(PaneSizes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
