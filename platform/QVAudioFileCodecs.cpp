#include "platform/QVAudioFileCodecs.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <unistd.h>

namespace {

// The folders the dynamic loader searches for the program's own libraries, in its order: the
// program's run path ($ORIGIN expanded), LD_LIBRARY_PATH, the system's folders. A plain
// dlopen by name would search the run path of its caller, which under a sanitizer is the
// sanitizer's runtime (it wraps dlopen), not the program: so the module is looked for here.
std::vector<std::string> programLibraryFolders()
{
    std::vector<std::string> folders;
    void* program = ::dlopen(nullptr, RTLD_NOW);
    if (program == nullptr)
        return folders;
    Dl_serinfo size{};
    if (::dlinfo(program, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        auto* info = static_cast<Dl_serinfo*>(std::malloc(size.dls_size));
        if (info != nullptr) {
            info->dls_size = size.dls_size;
            info->dls_cnt = size.dls_cnt;
            if (::dlinfo(program, RTLD_DI_SERINFO, info) == 0)
                for (unsigned i = 0; i < info->dls_cnt; ++i)
                    if (info->dls_serpath[i].dls_name != nullptr && info->dls_serpath[i].dls_name[0] == '/')
                        folders.emplace_back(info->dls_serpath[i].dls_name);
            std::free(info);
        }
    }
    ::dlclose(program);
    return folders;
}

// The module from the first of those folders that has it; otherwise by name alone (the
// loader's cache). Never from a relative folder such as the current one.
void* openModule()
{
    for (const std::string& folder : programLibraryFolders()) {
        std::string path = folder;
        if (path.back() != '/')
            path += '/';
        path += kQVAudioFileCodecModule;
        if (::access(path.c_str(), F_OK) == 0)
            return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    return ::dlopen(kQVAudioFileCodecModule, RTLD_NOW | RTLD_LOCAL);
}

struct LoadedCodecs {
    const QVAudioFileCodecTable* table = nullptr;
    std::string failure;
};

const LoadedCodecs& loadedCodecs()
{
    static const LoadedCodecs loaded = [] {
        LoadedCodecs result;
        void* module = openModule();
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
            // An unusable module stays loaded: nothing calls into it, and unloading buys nothing.
        }
        if (result.table == nullptr)
            std::fprintf(stderr, "quon: the audio-file support cannot be loaded: %s\n", result.failure.c_str());
        return result;
    }();
    return loaded;
}

}  // namespace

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

std::string QVAudioFileCodecsFailure()
{
    return loadedCodecs().failure;
}

OSStatus QVOpenAudioFileDecoder(const std::string& path, std::unique_ptr<QVAudioFileDecoding>& decoder)
{
    decoder.reset();
    const QVAudioFileCodecTable* table = loadedCodecs().table;
    return table != nullptr ? table->openDecoder(path, decoder) : kQVAudioFileCodecsMissing;
}

OSStatus QVCreateAudioFileEncoder(const std::string& path, uint32_t fileType,
                                  const AudioStreamBasicDescription& dataFormat, uint32_t flags,
                                  std::unique_ptr<QVAudioFileEncoding>& encoder)
{
    encoder.reset();
    const QVAudioFileCodecTable* table = loadedCodecs().table;
    return table != nullptr ? table->createEncoder(path, fileType, dataFormat, flags, encoder)
                            : kQVAudioFileCodecsMissing;
}
