#include <gtest/gtest.h>

#include <thread>

#include "ViewTestSupport.h"
#include "views/QVWaveFormView.h"

namespace {

// The window controller replaces the summary and forces redraws from background queues while
// the main thread draws; both must be safe without further locking by the caller.
TEST(WaveFormViewThreadsTest, SummaryAndRedrawFlagMayBeSetFromOtherThreadsWhileDrawing) {
    ensureApplication();
    QVWaveFormView view;
    view.resize(160, 60);
    std::vector<std::shared_ptr<QVWaveformSummary>> summaries;
    for (int i = 1; i <= 8; ++i)
        summaries.push_back(std::make_shared<TestSummary>(std::vector<float>(size_t(i * 16), 0.1f * float(i))));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int round = 0; !done; ++round) {
            view.setWaveForm(summaries[size_t(round) % summaries.size()]);
            view.setShouldRedrawWaveform(true);
            (void)view.waveForm();
        }
    });
    for (int i = 0; i < 300; ++i)
        renderView(view);
    done = true;
    writer.join();
    view.setWaveForm(summaries[2]);
    view.setShouldRedrawWaveform(true);
    const QImage image = renderView(view);
    EXPECT_FALSE(view.shouldRedrawWaveform());
    EXPECT_EQ(view.image().size(), QSize(160, 60));
    EXPECT_FALSE(image.isNull());
}

}  // namespace
