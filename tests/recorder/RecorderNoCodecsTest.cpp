// The recorder window of a program whose audio-file module cannot be loaded: this test program's
// run path is a folder of its own, which holds no module (QUON_TEST_CODEC_MODULE=missing) or a
// damaged one (=damaged), so the real dynamic loader fails as it would for an installation that
// lost the module. Opening and saving then say that the audio-file support could not be
// loaded, in the loader's words, not that the file is damaged.
#include "audiofile/AudioFileTestSupport.h"
#include "SoundTestSupport.h"

#include "platform/QVAudioFileCodecs.h"
#include "recorder/DWRecorderWindowController.h"
#include "support/AlertCapture.h"
#include "ui_DNRecorderWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::string quoted(const std::string& name)
{
    return "\u201c" + name + "\u201d";
}

bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout)
{
    return snd::waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return cond();
        },
        timeout);
}

TEST(NoCodecModule, OpenAndSaveSayTheAudioFileSupportCouldNotBeLoaded)
{
    // The run path's folder, prepared before anything loads the module.
    const std::string mode = std::getenv("QUON_TEST_CODEC_MODULE") ? std::getenv("QUON_TEST_CODEC_MODULE") : "missing";
    const fs::path folder = QUON_TEST_MODULE_DIR;
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::string because;
    if (mode == "damaged") {
        // The build's module cut off as a copy that stopped: found, and refused by the loader.
        std::ifstream built(QUON_BUILT_MODULE, std::ios::binary);
        std::string start(4096, '\0');
        ASSERT_TRUE(built.read(start.data(), static_cast<std::streamsize>(start.size())));
        std::ofstream(folder / kQVAudioFileCodecModule, std::ios::binary) << start;
        because = (folder / kQVAudioFileCodecModule).string() + " is cut off: it holds 4096 of ";
    } else {
        ASSERT_EQ(mode, "missing");
        because = "cannot open shared object file: No such file or directory";
    }

    static int argc = 1;
    static char name[] = "test_recorder_no_codecs";
    static char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    audiofiletest::ScratchDir dir;
    const std::string input = dir.path("tone.wav");
    ASSERT_TRUE(audiofiletest::run("ffmpeg -v error -y -f lavfi -i sine=f=440:d=2 -ac 2 -c:a pcm_s16le " +
                                   audiofiletest::shellQuote(input)));
    AlertCapture alerts;

    std::shared_ptr<DWRecorderWindowController> controller = DWRecorderWindowController::create();
    controller->showWindow(nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(controller->window()));
    ASSERT_TRUE(waitUntil([&] { return controller->recorder() != nullptr; }, 3s))
        << "no recorder: is the test sound server running?";
    auto settled = [&] { return !controller->isFileIOActive() && controller->loadingIndicator()->isHidden(); };

    const std::string failure = QVAudioFileCodecsFailure();
    EXPECT_NE(failure.find(kQVAudioFileCodecModule), std::string::npos) << failure;
    EXPECT_NE(failure.find(because), std::string::npos) << failure;
    const std::string support =
        "Quon's audio-file support could not be loaded: " + failure + ". Install the Quon package again.";

    alerts.clear();
    controller->openFileNamed(QString::fromStdString(input));
    ASSERT_TRUE(waitUntil(settled, 30s));
    std::vector<CapturedAlert> shown = alerts.alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, quoted("tone.wav") + " could not be opened.");
    EXPECT_EQ(shown[0].informative, support);

    // A take to save.
    controller->ui()->actionRecord->trigger();
    ASSERT_TRUE(waitUntil([&] { return controller->recordingPosition() >= 4410; }, 5s));
    controller->ui()->actionRecord->trigger();
    ASSERT_TRUE(waitUntil(settled, 10s));
    ASSERT_GT(controller->buffer()->bufferSizeInFrames(), 0u);
    for (const auto& [file, type] : {std::pair{"take.wav", 0}, std::pair{"take.m4a", 3}}) {
        SCOPED_TRACE(file);
        alerts.clear();
        controller->saveFileNamed(QString::fromStdString(dir.path(file)), type);
        ASSERT_TRUE(waitUntil(settled, 30s));
        shown = alerts.alerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, quoted(file) + " could not be saved.");
        EXPECT_EQ(shown[0].informative, support + " The recording has not been changed.");
        EXPECT_TRUE(controller->isDocumentEdited());
    }
    // Nothing was left beside the targets.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.dir()))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"tone.wav"});

    controller->setDocumentEdited(false);
    controller->window()->close();
    std::weak_ptr<DWRecorderWindowController> weak = controller;
    controller.reset();
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }, 5s));
}

}  // namespace
