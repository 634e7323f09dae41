#include "platform/QVAudioFileCodecs.h"

#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include <dlfcn.h>

namespace {

struct LoadedCodecs {
    const QVAudioFileCodecTable* table = nullptr;
    std::string failure;
};

const LoadedCodecs& loadedCodecs()
{
    static const LoadedCodecs loaded = [] {
        LoadedCodecs result;
        // Found by name through the program's run path, never through the current folder.
        void* module = ::dlopen(kQVAudioFileCodecModule, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            const char* error = ::dlerror();
            result.failure = error != nullptr ? error : kQVAudioFileCodecModule;
        } else {
            using Entry = const QVAudioFileCodecTable* (*)();
            auto entry = reinterpret_cast<Entry>(::dlsym(module, kQVAudioFileCodecEntry));
            const QVAudioFileCodecTable* table = entry != nullptr ? entry() : nullptr;
            if (table == nullptr)
                result.failure = std::string(kQVAudioFileCodecModule) + ": no " + kQVAudioFileCodecEntry;
            else if (table->version != kQVAudioFileCodecTableVersion)
                result.failure = std::string(kQVAudioFileCodecModule) + ": version " + std::to_string(table->version) +
                                 ", expected " + std::to_string(kQVAudioFileCodecTableVersion);
            else
                result.table = table;
            // The module stays loaded even when unusable: its code may be referenced by nothing,
            // but unloading buys nothing either.
        }
        if (result.table == nullptr)
            std::fprintf(stderr, "quon: the audio-file support cannot be loaded: %s\n", result.failure.c_str());
        return result;
    }();
    return loaded;
}

}  // namespace

bool QVLoadAudioFileCodecs(std::string* why)
{
    const LoadedCodecs& loaded = loadedCodecs();
    if (why != nullptr)
        *why = loaded.failure;
    return loaded.table != nullptr;
}

void QVPreloadAudioFileCodecs()
{
    static std::once_flag started;
    std::call_once(started, [] {
        try {
            std::thread([] { loadedCodecs(); }).detach();
        } catch (const std::system_error&) {
            // No thread to spare: the first open or save loads the module itself.
        }
    });
}

OSStatus QVOpenAudioFileDecoder(const std::string& path, std::unique_ptr<QVAudioFileDecoding>& decoder)
{
    decoder.reset();
    const QVAudioFileCodecTable* table = loadedCodecs().table;
    return table != nullptr ? table->openDecoder(path, decoder) : kAudioFileUnspecifiedError;
}

OSStatus QVCreateAudioFileEncoder(const std::string& path, uint32_t fileType,
                                  const AudioStreamBasicDescription& dataFormat, uint32_t flags,
                                  std::unique_ptr<QVAudioFileEncoding>& encoder)
{
    encoder.reset();
    const QVAudioFileCodecTable* table = loadedCodecs().table;
    return table != nullptr ? table->createEncoder(path, fileType, dataFormat, flags, encoder)
                            : kAudioFileUnspecifiedError;
}
