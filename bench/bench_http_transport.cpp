// A broker answer sent in many tiny chunks, as a misbehaving gateway or a hostile peer may send
// it: the reader alone, fed the reads a socket hands over, and a whole request over loopback.
#include "broker/http_transport.h"
#include "tests/support/hang_up_peer.h"

#include <QCoreApplication>
#include <QUrl>

#include <benchmark/benchmark.h>

using namespace kova;

namespace {

// An answer whose body of `body_bytes` comes in one-byte chunks: six bytes on the wire for each.
QByteArray one_byte_chunks(qint64 body_bytes) {
    QByteArray answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    answer.reserve(int(answer.size() + body_bytes * 6 + 5));
    for (qint64 i = 0; i < body_bytes; ++i) {
        answer += "1\r\n";
        answer += char('a' + i % 26);
        answer += "\r\n";
    }
    answer += "0\r\n\r\n";
    return answer;
}

constexpr int k_read = 64 * 1024; // about what one read of a loopback socket hands over

void BM_ReadOneByteChunks(benchmark::State& state) {
    const QByteArray answer = one_byte_chunks(state.range(0));
    for (auto _ : state) {
        HttpAnswerReader reader;
        for (int at = 0; at < answer.size(); at += k_read)
            reader.feed(answer.mid(at, k_read));
        if (reader.state() != HttpParse::State::Complete)
            state.SkipWithError("answer not read");
        benchmark::DoNotOptimize(reader.take_response());
    }
    state.SetBytesProcessed(state.iterations() * answer.size());
}
// Body 256 KiB to 9 MiB: 1.5 MB to 54 MB on the wire.
BENCHMARK(BM_ReadOneByteChunks)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(9 << 20)
    ->Unit(benchmark::kMillisecond);

void BM_RequestOneByteChunks(benchmark::State& state) {
    const QByteArray answer = one_byte_chunks(state.range(0));
    test::HangUpPeer peer(answer);
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/book").arg(peer.port()));
    for (auto _ : state) {
        const HttpResponse r = HttpTransport(std::chrono::seconds(120)).send("GET", url, {});
        if (r.body.size() != state.range(0))
            state.SkipWithError("body cut short");
    }
    state.SetBytesProcessed(state.iterations() * answer.size());
}
BENCHMARK(BM_RequestOneByteChunks)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(9 << 20)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
