// STAND-IN for the storage side's takes (branch takes-core): lets the window side build until
// the merge, which drops this file. Nothing is journaled here.
#include "storage/QVBlockBuffer.h"
#include "storage/QVDiskAudioBuffer.h"
#include "storage/QVTakeFolder.h"

#include <cstdlib>

std::string QVTakeFolder::takesDirectory()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    return std::string(state ? state : "/tmp") + "/quon/takes/";
}
std::unique_ptr<QVTakeFolder> QVTakeFolder::create() { return nullptr; }
std::vector<std::unique_ptr<QVTakeFolder>> QVTakeFolder::claimUnowned() { return {}; }
QVTakeFolder::~QVTakeFolder() = default;
void QVTakeFolder::removeAll() {}

std::shared_ptr<QVBlockBuffer> QVBlockBuffer::createTake() { return create(); }
QVTakeRecovery QVBlockBuffer::recoverTake(std::unique_ptr<QVTakeFolder> folder)
{
    QVTakeRecovery r;
    r.startedAt = folder ? folder->startedAt() : 0;
    return r;
}
void QVBlockBuffer::syncTake() {}
bool QVBlockBuffer::tookFolder() const { return false; }
void QVDiskAudioBuffer::removeUnownedTempFiles() {}
