// Stand-in of libcutils' native handles: heap records of a header, descriptors and integers.
#include <cutils/native_handle.h>

#include <errno.h>
#include <unistd.h>

#include <cstdlib>

extern "C" {

// Builds a handle as one zeroed block whose version field holds the header size, which closing and
// deleting both check first.
__attribute__((visibility("default"))) native_handle_t* native_handle_create(int numFds, int numInts) {
    if (numFds < 0 || numInts < 0 || numFds > 1024 || numInts > 1024) return nullptr;
    const size_t bytes = sizeof(native_handle_t) + sizeof(int) * static_cast<size_t>(numFds + numInts);
    auto* h = static_cast<native_handle_t*>(calloc(1, bytes));
    if (!h) return nullptr;
    h->version = sizeof(native_handle_t);
    h->numFds = numFds;
    h->numInts = numInts;
    return h;
}

__attribute__((visibility("default"))) int native_handle_close(const native_handle_t* h) {
    if (!h || h->version != sizeof(native_handle_t)) return -EINVAL;
    // Descriptors come first in data, and each slot must be filled by now, since a slot left
    // zeroed names descriptor 0.
    for (int i = 0; i < h->numFds; ++i) close(h->data[i]);
    return 0;
}

__attribute__((visibility("default"))) int native_handle_delete(native_handle_t* h) {
    if (!h || h->version != sizeof(native_handle_t)) return -EINVAL;
    // Releases memory only, so an owner of the descriptors closes them beforehand.
    free(h);
    return 0;
}

}  // extern "C"
