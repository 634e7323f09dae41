#include "platform/QVAudioFileCodecs.h"

#include "platform/QVLocalize.h"

#include <QString>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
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

// How much of the file at path its loadable segments need, and how much it holds; false when
// it is no ELF file of this machine's class (the loader then says what is wrong with it).
bool segmentsAndSize(const std::string& path, uint64_t& needed, uint64_t& size)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = false;
    struct stat info {};
    ElfW(Ehdr) header{};
    constexpr unsigned char kClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
    if (::fstat(fd, &info) == 0 && ::pread(fd, &header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
        std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == kClass &&
        header.e_phentsize == sizeof(ElfW(Phdr)) && header.e_phnum > 0 && header.e_phnum < 1000) {
        std::vector<ElfW(Phdr)> segments(header.e_phnum);
        const auto bytes = static_cast<ssize_t>(segments.size() * sizeof(ElfW(Phdr)));
        if (::pread(fd, segments.data(), static_cast<size_t>(bytes), static_cast<off_t>(header.e_phoff)) == bytes) {
            size = static_cast<uint64_t>(info.st_size);
            needed = header.e_phoff + static_cast<uint64_t>(bytes);
            for (const ElfW(Phdr)& segment : segments)
                if (segment.p_type == PT_LOAD)
                    needed = std::max<uint64_t>(needed, segment.p_offset + segment.p_filesz);
            ok = true;
        }
    }
    ::close(fd);
    return ok;
}

// Loads the module at path, or (a bare name) wherever the loader finds it. A module file cut off
// inside what the loader maps (a copy that stopped, a full disk during an update) is refused
// first: the loader would map its segments past the end of the file, and the first touch of
// them would kill the program (SIGBUS).
void* loadModule(const std::string& path, std::string& failure)
{
    uint64_t needed = 0;
    uint64_t size = 0;
    if (path.front() == '/' && segmentsAndSize(path, needed, size) && size < needed) {
        failure = QString::fromStdString(QVLocalizedString(QT_TRANSLATE_NOOP("Quon", "%1 is cut off: it holds %2 of %3 bytes")))
                      .arg(QString::fromStdString(path), QString::number(size), QString::number(needed))
                      .toStdString();
        return nullptr;
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* error = ::dlerror();
        failure = error != nullptr ? error : path;
    }
    return module;
}

// The module from the first of those folders that has it; otherwise by name alone (the
// loader's cache). Never from a relative folder such as the current one.
void* openModule(std::string& failure)
{
    for (const std::string& folder : programLibraryFolders()) {
        std::string path = folder;
        if (path.back() != '/')
            path += '/';
        path += kQVAudioFileCodecModule;
        if (::access(path.c_str(), F_OK) == 0)
            return loadModule(path, failure);
    }
    return loadModule(kQVAudioFileCodecModule, failure);
}

struct LoadedCodecs {
    const QVAudioFileCodecTable* table = nullptr;
    std::string failure;
};

const LoadedCodecs& loadedCodecs()
{
    static const LoadedCodecs loaded = [] {
        LoadedCodecs result;
        void* module = openModule(result.failure);
        if (module != nullptr) {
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
            std::fprintf(stderr,
                         "quon: the audio-file support cannot be loaded (%s): opening and saving audio files "
                         "will not work; install the Quon package again\n",
                         result.failure.c_str());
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
