// Blob cache of the stand-in: entries held in memory, and written through to a directory when the
// environment names one, so that a later process finds them. A miss in memory reads the directory.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vltegl_test.h"

namespace {

// Entries larger than this are neither stored nor read back.
constexpr uint32_t kMaxBlobSize = 64u << 20;

// Everything the cache shares between threads. The one lock covers the map and the counters, and
// stays held during directory reads and writes, so file access from this process is serialised
// too. Entries are never empty, which lets a size of 0 mean "not found".
struct BlobState {
    std::mutex lock;
    std::map<uint64_t, std::vector<uint8_t>> entries;
    int liveCopies = 0;
    int hits = 0;
    int misses = 0;
    int stores = 0;
};

BlobState& State() {
    static BlobState state;
    return state;
}

// The namespace fills the upper half: key 0x12 in namespace 1 gives 0x0000000100000012. Widening
// before the shift matters, since shifting a 32-bit value by 32 is undefined.
uint64_t Slot(uint32_t ui32Key, uint32_t ui32Namespace) { return (uint64_t(ui32Namespace) << 32) | ui32Key; }

// An empty result means that no directory is named. The environment is read on each call, so a
// change takes effect at once. Key 0x1f in namespace 0 ends in "/00000000-0000001f.blob", 23
// characters, which fits the buffer.
std::string EntryPath(uint32_t ui32Key, uint32_t ui32Namespace) {
    const char* dir = std::getenv(VLTEGL_BLOB_DIR_ENV);
    if (dir == nullptr || dir[0] == '\0') return std::string();
    char name[32];
    snprintf(name, sizeof(name), "/%08x-%08x.blob", ui32Namespace, ui32Key);
    return std::string(dir) + name;
}

// Written beside the entry and renamed over it, so that a reader never sees half an entry.
void WriteThrough(uint32_t ui32Key, uint32_t ui32Namespace, const std::vector<uint8_t>& bytes) {
    const std::string path = EntryPath(ui32Key, ui32Namespace);
    if (path.empty()) return;
    const std::string temp = path + ".new";
    FILE* file = fopen(temp.c_str(), "wb");
    if (file == nullptr) return;
    const bool written = fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first so that the file is closed on every path, and its result counts because
    // buffered bytes may only fail to reach the disk there. On failure the temporary file goes and
    // an older entry stays in place.
    if (fclose(file) != 0 || !written || rename(temp.c_str(), path.c_str()) != 0) remove(temp.c_str());
}

bool ReadThrough(uint32_t ui32Key, uint32_t ui32Namespace, std::vector<uint8_t>* pBytes) {
    const std::string path = EntryPath(ui32Key, ui32Namespace);
    if (path.empty()) return false;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t got = 0;
    while ((got = fread(chunk, 1, sizeof(chunk), file)) != 0 && bytes.size() + got <= kMaxBlobSize) {
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    // A file of exactly 4096 bytes fills the first chunk without reaching the end; the next read
    // returns 0 and sets the end-of-file mark tested here. A read error discards what was
    // gathered.
    const bool whole = feof(file) != 0 && ferror(file) == 0;
    fclose(file);
    if (!whole || bytes.empty()) return false;
    *pBytes = std::move(bytes);
    return true;
}

// A test control's answer, read under the lock.
template <typename Fn>
int Read(Fn fnRead) {
    std::lock_guard<std::mutex> guard(State().lock);
    return fnRead(State());
}

}  // namespace

uint32_t KEGLSetBlob(uint32_t ui32Key, uint32_t ui32Namespace, const void* pvData, uint32_t ui32Size) {
    // Size 0 is refused because KEGLGetBlob returns 0 for a missing entry.
    if (pvData == nullptr || ui32Size == 0 || ui32Size > kMaxBlobSize) return 0;
    BlobState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    const auto* bytes = static_cast<const uint8_t*>(pvData);
    std::vector<uint8_t>& entry = state.entries[Slot(ui32Key, ui32Namespace)];
    entry.assign(bytes, bytes + ui32Size);
    state.stores++;
    // A failed file write isn't reported: the entry is held in memory, and the call still returns
    // 1.
    WriteThrough(ui32Key, ui32Namespace, entry);
    return 1;
}

uint32_t KEGLGetBlob(uint32_t ui32Key, uint32_t ui32Namespace, void** ppvData) {
    BlobState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    auto it = state.entries.find(Slot(ui32Key, ui32Namespace));
    if (it == state.entries.end()) {
        std::vector<uint8_t> bytes;
        if (!ReadThrough(ui32Key, ui32Namespace, &bytes)) {
            // On this path *ppvData is left as the caller had it.
            state.misses++;
            return 0;
        }
        // Later lookups are answered from memory, so a file changed afterwards goes unnoticed
        // until the entries are cleared.
        it = state.entries.emplace(Slot(ui32Key, ui32Namespace), std::move(bytes)).first;
    }
    const std::vector<uint8_t>& entry = it->second;
    if (ppvData != nullptr) {
        void* copy = malloc(entry.size());
        if (copy == nullptr) {
            *ppvData = nullptr;
            // A failed copy counts as a miss although the entry remains in memory.
            state.misses++;
            return 0;
        }
        memcpy(copy, entry.data(), entry.size());
        *ppvData = copy;
        state.liveCopies++;
    }
    // Size-only queries count as hits too.
    state.hits++;
    return uint32_t(entry.size());
}

void KEGLFreeBlob(void* pvData) {
    if (pvData == nullptr) return;
    BlobState& state = State();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // Any non-null pointer lowers the count, so each copy from KEGLGetBlob must be passed here
        // exactly once.
        state.liveCopies--;
    }
    free(pvData);
}

void VLTEglTestClearBlobs() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().entries.clear();
}

int VLTEglTestBlobCount() { return Read([](const BlobState& state) { return int(state.entries.size()); }); }
int VLTEglTestLiveBlobCopies() { return Read([](const BlobState& state) { return state.liveCopies; }); }
int VLTEglTestBlobHits() { return Read([](const BlobState& state) { return state.hits; }); }
int VLTEglTestBlobMisses() { return Read([](const BlobState& state) { return state.misses; }); }
int VLTEglTestBlobStores() { return Read([](const BlobState& state) { return state.stores; }); }

// liveCopies is left alone, because copies still held by callers will be subtracted when they are
// freed.
void VLTEglTestResetBlobCounts() {
    std::lock_guard<std::mutex> guard(State().lock);
    State().hits = State().misses = State().stores = 0;
}
