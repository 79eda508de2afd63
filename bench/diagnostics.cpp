// The diagnostics window's line filter on a 10 MB log (100,000 lines), as it runs per keystroke, next to a
// plain case-insensitive substring scan of the same text.
#include <QString>

#include <cstdio>

#include "BenchSupport.h"
#include "ui/tools/DiagnosticsModel.h"

using namespace ridgeloom;

namespace {

const QString& logText()
{
    static const QString text = [] {
        QString t;
        t.reserve(10'500'000);
        const char* levels[] = {"INFO", "DEBUG", "WARN", "ERROR"};
        for (int i = 0; i < 100000; ++i) {
            t += QStringLiteral("[2024-06-01 07:30:15.042] [macOS] [") + QLatin1String(levels[i % 4]) +
                 QStringLiteral("] [Detect] Matched segment number ") + QString::number(i) +
                 QStringLiteral(" on Main Street, 40 pts\n");
        }
        return t;
    }();
    return text;
}

void BM_FilterLines(benchmark::State& state)
{
    const QString filter = QStringLiteral("error");
    for (auto _ : state) {
        QString out = DiagnosticsModel::filterLines(logText(), filter);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * logText().size() * 2);
}

void BM_PlainScan(benchmark::State& state)
{
    const QString filter = QStringLiteral("error");
    const QStringView text(logText());
    for (auto _ : state) {
        qsizetype hits = 0;
        for (qsizetype at = text.indexOf(filter, 0, Qt::CaseInsensitive); at >= 0;
             at = text.indexOf(filter, at + 1, Qt::CaseInsensitive))
            ++hits;
        benchmark::DoNotOptimize(hits);
    }
    state.SetBytesProcessed(state.iterations() * logText().size() * 2);
}

} // namespace

BENCHMARK(BM_FilterLines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainScan)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    ridgeloom::bench::initialize(&argc, argv);
    ridgeloom::bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double filter = reporter.seconds("BM_FilterLines"), scan = reporter.seconds("BM_PlainScan");
    std::printf("\nlog: %lld bytes of text\n", static_cast<long long>(logText().toUtf8().size()));
    if (filter > 0 && scan > 0)
        ridgeloom::bench::printFigure("log filter per keystroke / plain scan", filter / scan, " x",
                                      {ridgeloom::bench::Better::lower, 5, {}}, 2, reporter.repetitions("BM_FilterLines"));
    benchmark::Shutdown();
    return 0;
}
