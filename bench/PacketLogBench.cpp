// Rendering throughput and steady-state additions to the packet history.
#include "core/base/Bytes.h"
#include "core/packetlog/PacketHistory.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

const Ipv4Endpoint Peer{{10, 0, 0, 7}, 5000};

std::string Payload(std::size_t length) {
    std::string payload(length, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        payload[i] = static_cast<char>(i * 31 + 7);
    }
    return payload;
}

// Bytes of history text written per second.
void BM_Render(benchmark::State& state) {
    const DisplayFormat format = static_cast<DisplayFormat>(state.range(0));
    const std::string payload = Payload(static_cast<std::size_t>(state.range(1)));
    const PacketRecord record(AsBytes(payload), Peer, 1000, Rx);
    std::vector<char> text(static_cast<std::size_t>(record.RenderedSize(format, false)));
    std::int64_t written = 0;
    for (auto _ : state) {
        written += record.Render(text.data(), format, false);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(written);
}
BENCHMARK(BM_Render)->ArgsProduct({{0, 2}, {16, 512, 2048}});

// Takes the text at one change of every changesPerLook, as a pane that shows
// it at most once a frame does under a flood.
class NullPane : public HistoryPane {
public:
    explicit NullPane(std::int64_t changesPerLook) : changesPerLook_(changesPerLook) {}
    void SetTextSource(TextSource source) override { source_ = std::move(source); }
    void TextChanged(Change) override {
        if (++changes_ % changesPerLook_ == 0) {
            benchmark::DoNotOptimize(source_().data());
        }
    }
    void ScrollToEnd() override {}

private:
    TextSource source_;
    std::int64_t changesPerLook_;
    std::int64_t changes_ = 0;
};

// Records per second of 64-byte received datagrams in format 1, through the
// rebuilds at the text's limit, with the text taken after every addition or
// after every thousandth.
void BM_AddPacket(benchmark::State& state) {
    NullPane pane(state.range(0));
    PacketHistory history(&pane);
    history.Reset(DisplayFormat::HexAsciiWithBoundary, true);
    const std::string payload = Payload(64);
    for (auto _ : state) {
        history.AddPacket(std::make_unique<PacketRecord>(AsBytes(payload), Peer, 1000, Rx));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AddPacket)->Arg(1)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
